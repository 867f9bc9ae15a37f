/*
 * Builds and runs the message boxes and file dialogs of the GUI. The three show_ helpers go
 * through message_boxes(), which gives the object last installed with set_message_boxes() or else
 * a built-in default, so an installed replacement receives their calls too. In the default,
 * show_message and open_file_names build their widget with the matching make_ function, block in
 * its exec() and delete it before returning the answer.
 */
#include "brenvald/signing_gui/message_boxes.h"

#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <memory>

#include "brenvald/signing_gui/display_text.h"

namespace brenvald {
namespace {

// Null while the default is in use. The pointer does not own its object, so an installed one must
// be taken out again before it is destroyed.
MessageBoxes* current = nullptr;

QMessageBox::Icon icon_of(MessageKind kind) {
    switch (kind) {
        case MessageKind::Information:
            return QMessageBox::Information;
        case MessageKind::Warning:
            return QMessageBox::Warning;
        case MessageKind::Critical:
            return QMessageBox::Critical;
        case MessageKind::Question:
            return QMessageBox::Question;
    }
    // Reached only by a value outside the enum; without a default case, the compiler can warn when
    // a new kind is not handled above.
    return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox* make_message_box(QWidget* parent, MessageKind kind, const QString& title,
                              const QString& text, QMessageBox::StandardButtons buttons,
                              QMessageBox::StandardButton default_button) {
    // Latin runs (".signed", file names, the engine's English) as written.
    auto* box = new QMessageBox(icon_of(kind), title, isolate_latin_runs(text), buttons, parent);
    // With NoButton, Qt picks the default button itself from those present.
    if (default_button != QMessageBox::NoButton) box->setDefaultButton(default_button);
    return box;
}

QMessageBox::StandardButton MessageBoxes::show_message(QWidget* parent, MessageKind kind,
                                                       const QString& title, const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton default_button) {
    std::unique_ptr<QMessageBox> box(
        make_message_box(parent, kind, title, text, buttons, default_button));
    // Escape counts as a click on the box's escape button, and a lone button serves as that: a box
    // with only Ok returns Ok when dismissed.
    if (box->exec() == -1) return QMessageBox::Cancel;
    return box->standardButton(box->clickedButton());
}

int MessageBoxes::exec_dialog(QDialog& dialog) {
    return dialog.exec();
}

namespace {

// Qt's file dialog writes sizes and dates in the system's locale, which on
// a machine set to English or C reads "599 bytes" and "Jan 2".
class HebrewFileDetails : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Columns 1 and 3 of QFileSystemModel are size and modification time. Only their display text
    // is replaced; other columns and roles, such as icons, pass through unchanged, and a folder's
    // size stays blank.
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files && (index.column() == 1 || index.column() == 3)) {
            // The file model accepts only its own indexes, so the proxy's index is translated
            // before size or date is asked for.
            const QModelIndex source = mapToSource(index);
            const QLocale hebrew(QLocale::Hebrew, QLocale::Israel);
            if (index.column() == 1)
                return files->isDir(source) ? QString() : hebrew.formattedDataSize(files->size(source));
            return hebrew.toString(files->lastModified(source), QStringLiteral("dd/MM/yyyy HH:mm"));
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

QFileDialog* make_file_dialog(QWidget* parent, const QString& caption, const QString& dir,
                              const QString& filter) {
    auto* dialog = new QFileDialog(parent, caption, dir, filter);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // QFileDialog sets its own file model as the proxy's source, so none is set here; the dialog,
    // as parent, deletes the proxy.
    dialog->setProxyModel(new HebrewFileDetails(dialog));
    return dialog;
}

QStringList MessageBoxes::open_file_names(QWidget* parent, const QString& caption,
                                          const QString& dir, const QString& filter) {
    std::unique_ptr<QFileDialog> dialog(make_file_dialog(parent, caption, dir, filter));
    // The result code decides, because selectedFiles() can still name marked files after a cancel.
    return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
}

QString MessageBoxes::save_file_name(QWidget* parent, const QString& caption,
                                     const QString& suggested) {
    // Bypasses make_file_dialog, so HebrewFileDetails does not apply to saving.
    return QFileDialog::getSaveFileName(parent, caption, suggested);
}

MessageBoxes& message_boxes() {
    static MessageBoxes standard;
    return current ? *current : standard;
}

MessageBoxes* set_message_boxes(MessageBoxes* boxes) {
    // A null return means the default was in use; passing the returned value back later restores
    // the earlier state either way.
    MessageBoxes* previous = current;
    current = boxes;
    return previous;
}

void show_information(QWidget* parent, const QString& title, const QString& text) {
    message_boxes().show_message(parent, MessageKind::Information, title, text);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
    message_boxes().show_message(parent, MessageKind::Warning, title, text);
}

void show_critical(QWidget* parent, const QString& title, const QString& text) {
    message_boxes().show_message(parent, MessageKind::Critical, title, text);
}

}  // namespace brenvald
