#pragma once
// The stand-in's certificate chooser: the window that SelectFromCollection of
// X509Certificate2UI shows on Windows. Built apart from the stand-in's main so
// that a test can open it offscreen and answer it.

#include <QDialog>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// A small dialog asking for the PIN of the smart card with this label, as the
// card's software would ask: the PIN, or nothing on cancel.
std::optional<std::string> run_pin_dialog(const std::string& token_label);

}  // namespace brenvald
