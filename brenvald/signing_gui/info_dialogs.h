#pragma once
// The window's three information dialogs: the selected certificate, the
// program's version, and a short guide to its use. Each builds its rich text
// once, when made.

#include <QDialog>
#include <QString>

#include "brenvald/common/certificate_info.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace brenvald {

class CertificateDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CertificateDialog(const CertificateInfo& cert_info, QWidget* parent = nullptr);

    // The rich text of `details_box` for a record; absent keys read "לא ידוע".
    static QString details_html(const CertificateInfo& cert_info);

    QLabel* heading_label() const { return heading_label_; }
    QTextEdit* details_box() const { return details_box_; }
    QPushButton* close_button() const { return close_button_; }
    QPushButton* copy_thumbprint_button() const { return copy_thumbprint_button_; }

  private:
    QLabel* heading_label_ = nullptr;
    QPushButton* copy_thumbprint_button_ = nullptr;
    QTextEdit* details_box_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

class AboutDialog : public QDialog {
    Q_OBJECT

  public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QTextEdit* text_box() const { return text_box_; }
    QPushButton* close_button() const { return close_button_; }

  private:
    QTextEdit* text_box_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

class HelpDialog : public QDialog {
    Q_OBJECT

  public:
    explicit HelpDialog(QWidget* parent = nullptr);

    QTextEdit* text_box() const { return text_box_; }
    QPushButton* close_button() const { return close_button_; }

  private:
    QTextEdit* text_box_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

}  // namespace brenvald
