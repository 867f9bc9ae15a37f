/*
 * Turns one signer's certificate into a window of read-only text: small helpers convert OpenSSL's
 * dates and serial number, and the constructor puts each value in a field that can be selected and
 * copied. The certificate is read only while the constructor runs, so the finished fields do not
 * depend on it. The thumbprint function is static and can be called without a dialog. Fields are
 * created without a parent and come to belong to the dialog once the layouts holding them are
 * attached to it.
 */
#include "brenvald/signing_gui/certificate_viewer.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "brenvald/qt_style/font_size.h"
#include "brenvald/windows_names/windows_names.h"

namespace brenvald {
namespace {

QLineEdit* value_field(const QString& text) {
    // Read-only fields: every value can be selected and copied.
    auto* field = new QLineEdit(text);
    field->setReadOnly(true);
    field->setCursorPosition(0);
    return field;
}

// As the window writes dates: day/month/year and a 24-hour clock, local time.
QString date_text(const ASN1_TIME* time) {
    // ASN1_TIME_to_tm takes a null time to mean the current moment, so null is caught first;
    // otherwise a missing date would be shown as today's.
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return QStringLiteral("לא ידוע");
    // tm counts years from 1900 and months from 0: tm_year 126 with tm_mon 0 is January 2026.
    const QDateTime utc(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                        QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    return utc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// Hexadecimal with two digits to a byte, so serial number 10 reads "0A"; a failed conversion reads
// as unknown.
QString serial_text(const X509* cert) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    if (!bn) return QStringLiteral("לא ידוע");
    char* hex = BN_bn2hex(bn);
    const QString out = hex ? QString::fromLatin1(hex) : QStringLiteral("לא ידוע");
    // The digits are already copied into `out`; OPENSSL_free accepts the null that a failed
    // BN_bn2hex leaves.
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

}  // namespace

// Empty for a null certificate or a failed digest. SHA-1 fills 20 bytes of the buffer and each
// byte becomes two digits, hence the 40.
QString SignerCertificateDialog::thumbprint(x509_st* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate, EVP_sha1(), digest, &size) != 1) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex())
        .toUpper();
}

SignerCertificateDialog::SignerCertificateDialog(const SignerEntry& entry, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("תעודת החותם"));
    setLayoutDirection(Qt::RightToLeft);
    setMinimumWidth(640);
    // Borrowed: the entry keeps ownership, and the pointer is not stored in the dialog.
    X509* cert = entry.certificate.get();

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("תעודת החותם: %1").arg(QString::fromStdString(entry.signer)));
    heading->setStyleSheet(font_size_rule(14) + QStringLiteral(" font-weight: bold;"));
    heading->setWordWrap(true);
    layout->addWidget(heading);

    auto* form = new QFormLayout;
    subject_ = value_field(
        QString::fromStdString(windows_distinguished_name(X509_get_subject_name(cert))));
    issuer_ = value_field(
        QString::fromStdString(windows_distinguished_name(X509_get_issuer_name(cert))));
    serial_ = value_field(serial_text(cert));
    valid_from_ = value_field(date_text(X509_get0_notBefore(cert)));
    valid_to_ = value_field(date_text(X509_get0_notAfter(cert)));
    thumbprint_ = value_field(thumbprint(cert));
    // Names are written left to right whatever their letters ("CN=..., O=..."):
    // laid out right to left, a Hebrew name would swap with its type.
    for (QLineEdit* latin : {subject_, issuer_, serial_, valid_from_, valid_to_, thumbprint_}) {
        latin->setLayoutDirection(Qt::LeftToRight);
        latin->setCursorPosition(0);
    }
    // Measured from the text already set, so the whole thumbprint fits without scrolling, with
    // three average characters to spare for the frame.
    thumbprint_->setMinimumWidth(
        thumbprint_->fontMetrics().horizontalAdvance(thumbprint_->text()) +
        thumbprint_->fontMetrics().averageCharWidth() * 3);
    form->addRow(QStringLiteral("נושא:"), subject_);
    form->addRow(QStringLiteral("מנפיק:"), issuer_);
    form->addRow(QStringLiteral("מספר סידורי:"), serial_);
    form->addRow(QStringLiteral("תקף מתאריך:"), valid_from_);
    form->addRow(QStringLiteral("תקף עד תאריך:"), valid_to_);
    auto* thumbprint_row = new QHBoxLayout;
    thumbprint_row->addWidget(thumbprint_, 1);
    copy_ = new QPushButton(QStringLiteral("&העתק"));
    copy_->setToolTip(QStringLiteral("העתקת טביעת האצבע ללוח"));
    connect(copy_, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(thumbprint_->text()); });
    thumbprint_row->addWidget(copy_);
    form->addRow(QStringLiteral("טביעת אצבע:"), thumbprint_row);
    layout->addLayout(form);

    layout->addWidget(new QLabel(QStringLiteral("שרשרת התעודות, מהחותם עד הרשות המאשרת:")));
    QStringList chain;
    // Numbered from 1. The number is filled in before the name, so a "%1" inside a name is not
    // taken for a place marker.
    for (std::size_t i = 0; i < entry.chain.size(); ++i)
        chain << QStringLiteral("%1. %2").arg(i + 1).arg(QString::fromStdString(entry.chain[i]));
    if (chain.isEmpty()) chain << QStringLiteral("לא נמצאה שרשרת");
    chain_ = new QPlainTextEdit(chain.join(QLatin1Char('\n')));
    chain_->setReadOnly(true);
    chain_->setLayoutDirection(Qt::LeftToRight);
    // About six lines high at most; a longer chain scrolls inside the box.
    chain_->setMaximumHeight(chain_->fontMetrics().lineSpacing() * 6);
    layout->addWidget(chain_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    close_ = new QPushButton(QStringLiteral("&סגור"));
    close_->setMinimumWidth(120);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
}

}  // namespace brenvald
