#pragma once
// The stand-in's certificate chooser, the window that SelectFromCollection of
// X509Certificate2UI shows on Windows, and the card's PIN window. Both speak
// Hebrew, right to left, as the user's Windows does; the title and message
// that the script passes are shown as given. Built apart from the stand-in's
// main so that a test can open them and answer them.

#include <QDialog>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace brenvald {

struct ChooserEntry {
    std::string subject;
    std::string issuer;
    std::string valid_from;
    std::string valid_to;
};

class CertificateChooser : public QDialog {
  public:
    CertificateChooser(const std::string& title, const std::string& message,
                       const std::vector<ChooserEntry>& entries, QWidget* parent = nullptr);

    // The row of the highlighted entry; -1 when none is.
    int selected_row() const;
    QTreeWidget* list() const { return list_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

  private:
    QTreeWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Shows the chooser and waits for the user, creating the application object
// only now and only when there is none. The chosen entry; nothing on cancel.
std::optional<std::size_t> run_certificate_chooser(const std::string& title,
                                                   const std::string& message,
                                                   const std::vector<ChooserEntry>& entries);

// Asks for the PIN of the smart card with this label, as the card's software
// would ask; wide enough for its whole title in the window manager's bar.
class PinWindow : public QDialog {
  public:
    explicit PinWindow(const std::string& token_label, QWidget* parent = nullptr);

    QLineEdit* pin_field() const { return pin_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

  private:
    QLineEdit* pin_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Shows the PIN window and waits, creating the application object only when
// there is none: the PIN, or nothing on cancel.
std::optional<std::string> run_pin_dialog(const std::string& token_label);

}  // namespace brenvald
