#pragma once
// The outcome of verifying one signed document: a coloured verdict with the
// file name, the engine's error, and one row per signer with the technical
// details of each signature.

#include <QDialog>
#include <QString>
#include <string>

#include "brenvald/signing_core/verification.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace brenvald {

class VerificationResultDialog : public QDialog {
    Q_OBJECT

  public:
    // Columns of `signer_tree`.
    enum Column {
        kIndexColumn = 0,
        kSignerColumn,
        kOrganizationColumn,
        kStatusColumn,
        kTrustColumn,
        kLevelColumn
    };

    VerificationResultDialog(const VerificationResult& verification_result,
                             const QString& file_path, QWidget* parent = nullptr);

    // The verdict shown in the title row and the colour of its mark.
    static QString status_text(const VerificationResult& verification_result);
    static QString status_colour(const VerificationResult& verification_result);

    // A signer's trust verdict in words and its colour, for its row.
    // "עליונה" for the signature on top, "פנימית" for one inside the earlier
    // document, empty for a document of one level.
    static QString level_text(const SignerEntry& entry);
    static QString trust_text(const SignerEntry& entry);
    static QString trust_colour(const SignerEntry& entry);

    // The weakest verdict among the valid signers when not all of them are
    // trusted ("revoked" before "untrusted" before "not_checked" before
    // "expired"); empty when all are, or when there is no valid signer.
    static std::string weakest_trust(const VerificationResult& verification_result);
    // What a document list row adds to "חתום" for that verdict, and its colour;
    // empty when every valid signer is trusted.
    static QString row_trust_text(const VerificationResult& verification_result);
    static QString row_trust_colour(const VerificationResult& verification_result);

    // The widgets a reader looks at; the optional ones are null when the
    // result gives them nothing to show.
    QLabel* status_mark() const { return status_mark_; }
    QLabel* title_label() const { return title_label_; }
    QLabel* trust_label() const { return trust_label_; }       // valid, not every signer trusted
    QLabel* error_label() const { return error_label_; }       // `error` not empty
    QLabel* signers_label() const { return signers_label_; }   // signed, with entries
    QTreeWidget* signer_tree() const { return signer_tree_; }  // signed, with entries
    QTextEdit* details_box() const { return details_box_; }    // some entry has a subject
    QLabel* no_signatures_label() const { return no_signatures_label_; }  // otherwise
    QPushButton* close_button() const { return close_button_; }
    // Opens the selected signer's certificate; off for a signature that no
    // certificate verified. Signed, with entries.
    QPushButton* certificate_button() const { return certificate_button_; }

  private:
    QLabel* status_mark_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* trust_label_ = nullptr;
    QLabel* error_label_ = nullptr;
    QLabel* signers_label_ = nullptr;
    QTreeWidget* signer_tree_ = nullptr;
    QTextEdit* details_box_ = nullptr;
    QLabel* no_signatures_label_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* certificate_button_ = nullptr;
};

}  // namespace brenvald
