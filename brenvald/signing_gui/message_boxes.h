#pragma once
// Every modal question the window asks goes through one MessageBoxes object:
// message boxes, modal dialogs and the open-file dialog. The program uses the
// default, which shows them to the user; tests and the screenshot tool put in
// their own to record what would be shown and to answer it.

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QDialog;
class QFileDialog;
class QWidget;

namespace brenvald {

enum class MessageKind { Information, Warning, Critical, Question };

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;

    // Shows a box and returns the button that closed it.
    virtual QMessageBox::StandardButton show_message(
        QWidget* parent, MessageKind kind, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton default_button = QMessageBox::NoButton);

    // Runs a dialog modally; its result code (QDialog::Accepted or Rejected).
    virtual int exec_dialog(QDialog& dialog);

    // Several existing files; an empty list when the user chose none.
    virtual QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir,
                                        const QString& filter);

    // The file to save to, starting at `suggested`; empty when none was chosen.
    // The dialog itself asks before an existing file is replaced.
    virtual QString save_file_name(QWidget* parent, const QString& caption,
                                   const QString& suggested);
};

// The object in use.
MessageBoxes& message_boxes();
// Puts `boxes` in use (nullptr: the default) and returns the one it replaces.
// The caller keeps ownership.
MessageBoxes* set_message_boxes(MessageBoxes* boxes);

// The box exactly as the default shows it, not yet shown; the caller owns it.
QMessageBox* make_message_box(QWidget* parent, MessageKind kind, const QString& title,
                              const QString& text, QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton default_button);

// The open-file dialog exactly as the default shows it, not yet shown; the
// caller owns it. Where Qt draws the dialog itself, its sizes and dates are
// written as in Hebrew ("599 בייט", day/month/year), whatever the system's
// locale.
QFileDialog* make_file_dialog(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter);

// A box with the one button "OK", as the flows show them.
void show_information(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_critical(QWidget* parent, const QString& title, const QString& text);

}  // namespace brenvald
