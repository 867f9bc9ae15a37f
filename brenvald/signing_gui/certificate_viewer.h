#pragma once
// One signer's certificate, as the verification dialog opens it for a row:
// subject, issuer, serial number, validity, thumbprint (to copy, as `--cert`
// and the Windows certificate dialog take it) and the chain up to the anchor.

#include <QDialog>
#include <QString>

#include "brenvald/signing_core/verification.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace brenvald {

class SignerCertificateDialog : public QDialog {
    Q_OBJECT

  public:
    // `entry.certificate` must be set: the certificate that verified the
    // signature.
    explicit SignerCertificateDialog(const SignerEntry& entry, QWidget* parent = nullptr);

    // The certificate's SHA-1 thumbprint: 40 upper-case hexadecimal digits.
    static QString thumbprint(x509_st* certificate);

    QLineEdit* subject_field() const { return subject_; }
    QLineEdit* issuer_field() const { return issuer_; }
    QLineEdit* serial_field() const { return serial_; }
    QLineEdit* valid_from_field() const { return valid_from_; }
    QLineEdit* valid_to_field() const { return valid_to_; }
    QLineEdit* thumbprint_field() const { return thumbprint_; }
    QPushButton* copy_button() const { return copy_; }
    QPlainTextEdit* chain_box() const { return chain_; }
    QPushButton* close_button() const { return close_; }

  private:
    QLineEdit* subject_ = nullptr;
    QLineEdit* issuer_ = nullptr;
    QLineEdit* serial_ = nullptr;
    QLineEdit* valid_from_ = nullptr;
    QLineEdit* valid_to_ = nullptr;
    QLineEdit* thumbprint_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPlainTextEdit* chain_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace brenvald
