// The window's verification: the chosen documents verified one after another
// on the interface thread, each row's verdict, the result dialog; and the
// information dialogs of the menus.

#include <QProgressBar>
#include <QTreeWidget>

#include "brenvald/common/logging.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/qt_string.h"
#include "brenvald/signing_gui/verification_result_dialog.h"

namespace brenvald {

// Any selection limits the run to the selected rows, and only with no selection is the whole table
// taken. If every selected id has left the table, the list stays empty and the notice is shown,
// instead of all documents being verified.
void BrenvaldApp::verify_documents() {
    std::vector<std::string> ids;
    const QList<QTreeWidgetItem*> selected = document_tree_->selectedItems();
    for (QTreeWidgetItem* item : selected) {
        const std::string id = item->data(0, Qt::UserRole).toString().toStdString();
        if (documents_.contains(id)) ids.push_back(id);
    }
    if (selected.isEmpty())
        for (const DocumentItem& doc : documents_) ids.push_back(doc.id);
    if (ids.empty()) {
        show_information(this, QStringLiteral("אימות חתימות"), QStringLiteral("אין מסמכים לאימות"));
        return;
    }

    const int count = static_cast<int>(ids.size());
    progress_bar_->setValue(0);
    progress_bar_->show();
    if (count == 1) {
        // The id came from the table just above with no event loop in between, so `find` has a row
        // to give. Inside the loop below a dialog may have run, which is why the result is tested
        // there.
        update_status(QStringLiteral("מאמת מסמך: %1").arg(qs(documents_.find(ids[0])->filename)),
                      QStringLiteral("info"));
    } else {
        update_status(QStringLiteral("מאמת %1 מסמכים...").arg(count), QStringLiteral("info"));
    }

    for (int i = 0; i < count; ++i) {
        // Shows the share already finished, before document i is started: with three documents the
        // bar reads 0, 33 and 66, and the 100 is set after the loop.
        progress_bar_->setValue(i * 100 / count);
        // A copy: a dialog's event loop may let the table change meanwhile.
        const DocumentItem* found = documents_.find(ids[i]);
        if (!found) continue;
        const DocumentItem doc = *found;
        if (count > 1) {
            // The file name is filled in last, so a "%1" or "%2" inside it is not taken for a
            // place marker.
            update_status(QStringLiteral("מאמת מסמך %1 מתוך %2: %3")
                              .arg(i + 1)
                              .arg(count)
                              .arg(qs(doc.filename)),
                          QStringLiteral("info"));
        }
        // The try block is inside the loop, so a document that raises gets a failed row and a log
        // line while the rest are still verified.
        try {
            // A row signed in this session stands for its signed document.
            const std::string path = current_file_of(doc.id);
            const VerificationResult result = verify_signed_document(path);
            update_document_verification_status(doc.id, result);
            // Only a run of one document opens its dialog by itself. After a longer run the stored
            // results are opened by clicking the status column.
            if (count == 1) _show_verification_dialog(result, qs(path));
        } catch (const std::exception& e) {
            engine_logger().error("שגיאה באימות מסמך " + doc.filename + ": " + e.what());
            update_document_status(qs(doc.id), "failed",
                                   row_status_text(RowStatus::VerificationError));
        }
    }

    progress_bar_->setValue(100);
    progress_bar_->hide();
    if (count == 1) {
        update_status(QStringLiteral("אימות הושלם"), QStringLiteral("success"));
    } else {
        update_status(QStringLiteral("אימות %1 מסמכים הושלם. לחץ על הסטטוס לפרטים.").arg(count),
                      QStringLiteral("success"));
        show_information(this, QStringLiteral("אימות חתימות הושלם"),
                         QStringLiteral("הושלם אימות של %1 מסמכים.\nכדי לראות פרטים על כל "
                                        "חתימה, לחץ על סטטוס המסמך.")
                             .arg(count));
    }
}

// Stores the result before looking for the row, because the click handler reads it from the map.
// The verdict is chosen in order: not signed, then invalid, then by the number of signers. A valid
// result with three entries becomes VerifiedMany with the count 3 in its text; one entry, or none,
// stays VerifiedOne.
void BrenvaldApp::update_document_verification_status(
    const std::string& doc_id, const VerificationResult& verification_result) {
    verification_results_[doc_id] = verification_result;
    QTreeWidgetItem* item = _row_of(qs(doc_id));
    if (!item) return;
    RowStatus row = RowStatus::VerifiedOne;
    const int count = static_cast<int>(verification_result.signature_info.size());
    if (!verification_result.is_signed)
        row = RowStatus::NotSigned;
    else if (!verification_result.valid)
        row = RowStatus::InvalidSignature;
    else if (count > 1)
        row = RowStatus::VerifiedMany;
    QString text = row_status_text(row, count);
    QColor colour = status_colour(document_status_name(row_status(row).shown_as));
    // Valid signatures whose signers are not all trusted do not read as plainly signed.
    const QString trust = VerificationResultDialog::row_trust_text(verification_result);
    // Trust words are added only to a verified row. One valid signer with trust "untrusted" adds a
    // dash and that verdict's words, and turns the text orange.
    if ((row == RowStatus::VerifiedOne || row == RowStatus::VerifiedMany) && !trust.isEmpty()) {
        text += QStringLiteral(" – ") + trust;
        colour = QColor(VerificationResultDialog::row_trust_colour(verification_result));
    }
    item->setText(2, text);
    item->setForeground(2, colour);
    // Keeps the path current at this moment beside the verdict, for the dialog's title later. It
    // sits in column 2's user data, because column 0's holds the document id.
    if (documents_.contains(doc_id)) item->setData(2, Qt::UserRole, qs(current_file_of(doc_id)));
}

// Column 2 is the one that receives the verdict and the path. A row with no stored result ignores
// the click.
void BrenvaldApp::on_document_tree_item_clicked(QTreeWidgetItem* item, int column) {
    if (!item || column != 2) return;
    auto found = verification_results_.find(item->data(0, Qt::UserRole).toString().toStdString());
    if (found == verification_results_.end()) return;
    // A copy: the dialog's event loop may bring a newer result meanwhile.
    const VerificationResult result = found->second;
    _show_verification_dialog(result, item->data(2, Qt::UserRole).toString());
}

// The dialog fills its widgets from `result` while it is constructed and keeps no reference to it
// afterwards.
void BrenvaldApp::_show_verification_dialog(const VerificationResult& result, const QString& path) {
    VerificationResultDialog dialog(result, path, this);
    message_boxes().exec_dialog(dialog);
}

// ---- Information dialogs --------------------------------------------------------

void BrenvaldApp::view_certificate_details() {
    // The test must come first, since the dialog is built from the dereferenced value.
    if (!cert_info_) {
        show_information(this, QStringLiteral("פרטי תעודה"), QStringLiteral("לא נבחרה תעודה."));
        return;
    }
    CertificateDialog dialog(*cert_info_, this);
    message_boxes().exec_dialog(dialog);
}

void BrenvaldApp::show_about() {
    AboutDialog dialog(this);
    message_boxes().exec_dialog(dialog);
}

void BrenvaldApp::show_help() {
    HelpDialog dialog(this);
    message_boxes().exec_dialog(dialog);
}

}  // namespace brenvald
