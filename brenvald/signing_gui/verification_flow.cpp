// The window's verification: the chosen documents verified one after another
// on the interface thread, each row's verdict, the result dialog; and the
// information dialogs of the menus.

#include <QProgressBar>
#include <QTreeWidget>

#include "brenvald/common/logging.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/qt_string.h"
#include "brenvald/signing_gui/verdict.h"
#include "brenvald/signing_gui/verification_result_dialog.h"

namespace brenvald {

// Takes the selected rows, or the whole table when nothing is selected, and verifies them in
// order. One document ends with its detailed dialog and a status line; several end with a summary
// box. A document whose verification throws is counted as an error and the loop goes on with the
// next.
void BrenvaldApp::verify_documents() {
    std::vector<std::string> ids;
    const QList<QTreeWidgetItem*> selected = document_tree_->selectedItems();
    for (QTreeWidgetItem* item : selected) {
        const std::string id = item->data(0, Qt::UserRole).toString().toStdString();
        // A row whose id has left the table is passed over.
        if (documents_.contains(id)) ids.push_back(id);
    }
    // Tests the selection, not ids: if rows were selected but none is in the table any more, the
    // user gets the "no documents" message instead of a run over everything.
    if (selected.isEmpty())
        for (const DocumentItem& doc : documents_) ids.push_back(doc.id);
    if (ids.empty()) {
        show_information(this, QStringLiteral("אימות חתימות"), QStringLiteral("אין מסמכים לאימות"));
        return;
    }

    // Fixed for the whole run; a document that disappears during the loop still counts in the
    // totals shown.
    const int count = static_cast<int>(ids.size());
    progress_bar_->setValue(0);
    progress_bar_->show();
    if (count == 1) {
        update_status(QStringLiteral("מאמת מסמך: %1").arg(shown_name(documents_.find(ids[0])->filename)),
                      QStringLiteral("info"));
    } else {
        update_status(QStringLiteral("מאמת %1 מסמכים...").arg(count), QStringLiteral("info"));
    }

    // How many of each verdict, for the end: the worst decides the line's colour.
    std::map<Verdict, int> outcomes;
    int errors = 0;
    for (int i = 0; i < count; ++i) {
        // Shows the share finished before this document: with three documents 0, 33 and 66, and
        // 100 after the loop.
        progress_bar_->setValue(i * 100 / count);
        // A copy: a dialog's event loop may let the table change meanwhile.
        const DocumentItem* found = documents_.find(ids[i]);
        // Removed since the list was made: it adds neither a verdict nor an error.
        if (!found) continue;
        const DocumentItem doc = *found;
        if (count > 1) {
            update_status(QStringLiteral("מאמת מסמך %1 מתוך %2: %3")
                              .arg(i + 1)
                              .arg(count)
                              .arg(shown_name(doc.filename)),
                          QStringLiteral("info"));
        }
        try {
            // A row signed in this session stands for its signed document.
            const std::string path = current_file_of(doc.id);
            const VerificationResult result = verify_signed_document(path);
            // The row and the stored result are updated before the dialog opens, so the window
            // behind it already shows the outcome.
            update_document_verification_status(doc.id, result);
            ++outcomes[verdict_of(result)];
            if (count == 1) _show_verification_dialog(result, qs(path));
        } catch (const std::exception& e) {
            engine_logger().error("שגיאה באימות מסמך " + doc.filename + ": " + e.what());
            update_document_status(qs(doc.id), "failed",
                                   row_status_text(RowStatus::VerificationError));
            ++errors;
        }
    }

    progress_bar_->setValue(100);
    progress_bar_->hide();
    // Must be read before the lookups below. operator[] inserts a zero entry for each missing
    // verdict, and begin() would then be Trusted whatever the document's real verdict was. It is
    // used only when count is 1, when the map holds one verdict at most.
    const Verdict single_verdict = outcomes.empty() ? Verdict::NotSigned : outcomes.begin()->first;
    const int trusted = outcomes[Verdict::Trusted];
    // Revoked is counted with the untrusted, so on its own it makes the summary a warning, not an
    // error.
    const int untrusted = outcomes[Verdict::Untrusted] + outcomes[Verdict::Revoked];
    const int not_valid = outcomes[Verdict::NotValid];
    const int not_signed = outcomes[Verdict::NotSigned];
    // Green only when every document is valid and trusted.
    const QString kind = not_valid + not_signed + errors > 0 ? QStringLiteral("error")
                         : untrusted > 0                       ? QStringLiteral("warning")
                                                               : QStringLiteral("success");
    QStringList counts;
    // The errors entry must stay at index 4: the summary box below picks it out by its address.
    const std::pair<int, QString> parts[] = {
        {trusted, QStringLiteral("%1 תקינים ומאושרים")},
        {untrusted, QStringLiteral("%1 תקינים ממנפיק לא מאושר")},
        {not_valid, QStringLiteral("%1 לא תקינים")},
        {not_signed, QStringLiteral("%1 לא חתומים")},
        {errors, QStringLiteral("%1 שגיאות אימות")},
    };
    // The status line leaves out zero counts to stay short: 2 trusted and 1 unsigned give two
    // phrases joined by a comma.
    for (const auto& [n, words] : parts)
        if (n > 0) counts << words.arg(n);
    if (count == 1) {
        const QString words = errors > 0 ? row_status_text(RowStatus::VerificationError)
                                         : verdict_words(single_verdict);
        update_status(QStringLiteral("אימות הושלם: %1").arg(words), kind);
    } else {
        update_status(QStringLiteral("אימות %1 מסמכים הושלם: %2. לחץ על הסטטוס לפרטים.")
                          .arg(count)
                          .arg(counts.join(QStringLiteral(", "))),
                      kind);
        QStringList lines;
        // The box lists the four verdict counts even when they are zero, but the errors only when
        // there are some. The address comparison works because the loop binds by reference to the
        // elements of parts; iterating over copies would break it.
        for (const auto& [n, words] : parts)
            if (n > 0 || &words != &parts[4].second) lines << words.arg(n);
        const auto box = kind == "success" ? MessageKind::Information
                         : kind == "error" ? MessageKind::Critical
                                           : MessageKind::Warning;
        message_boxes().show_message(this, box, QStringLiteral("אימות חתימות הושלם"),
                                     QStringLiteral("הושלם אימות של %1 מסמכים:\n%2\n\nכדי לראות "
                                                    "פרטים על כל חתימה, לחץ על סטטוס המסמך.")
                                         .arg(count)
                                         .arg(lines.join(QLatin1Char('\n'))));
    }
}

// Stores the result for later clicks, then rewrites the status cell of the document's row: text,
// tool tip, colour, mark and spoken description.
void BrenvaldApp::update_document_verification_status(
    const std::string& doc_id, const VerificationResult& verification_result) {
    // Stored before the row is looked up, so the result is kept even when no row is found.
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
    // What failed, when the signatures that failed agree on it.
    if (row == RowStatus::InvalidSignature) {
        // Reasons are compared by their displayed text. Two signatures that both fail because the
        // content changed give one reason, which is appended; one changed and one mismatched give
        // two, and the row keeps its general text.
        QStringList reasons;
        for (const SignerEntry& e : verification_result.signature_info)
            if (!e.valid && !e.failure.empty() && !reasons.contains(failure_text(e.failure)))
                reasons << failure_text(e.failure);
        if (reasons.size() == 1) text += QStringLiteral(" – ") + reasons.front();
    }
    // Valid signatures whose signers are not all trusted do not read as plainly signed.
    const QString trust = VerificationResultDialog::row_trust_text(verification_result);
    // row_trust_text looks at the valid signatures alone, so a document with one broken and one
    // revoked signature also has a trust text. The test on row keeps it from being added to the
    // text for an invalid signature.
    if ((row == RowStatus::VerifiedOne || row == RowStatus::VerifiedMany) && !trust.isEmpty()) {
        text += QStringLiteral(" – ") + trust;
        colour = QColor(VerificationResultDialog::row_trust_colour(verification_result));
    }
    item->setText(2, text);
    item->setToolTip(2, text);
    item->setForeground(2, colour);
    // The mark tells the verdict apart without its colour.
    const Verdict verdict = verdict_of(verification_result);
    item->setIcon(2, verdict_icon(verdict));
    item->setData(2, Qt::AccessibleDescriptionRole, verdict_words(verdict));
    // Column 0 keeps the document's id under this role; column 2 keeps the path that was verified,
    // which a later click passes to the dialog. The path is asked for only while the table still
    // has the document.
    if (documents_.contains(doc_id)) item->setData(2, Qt::UserRole, qs(current_file_of(doc_id)));
}

void BrenvaldApp::on_document_tree_item_clicked(QTreeWidgetItem* item, int column) {
    // Only the status column opens the dialog, and below, only for a document that has a stored
    // result.
    if (!item || column != 2) return;
    auto found = verification_results_.find(item->data(0, Qt::UserRole).toString().toStdString());
    if (found == verification_results_.end()) return;
    // A copy: the dialog's event loop may bring a newer result meanwhile.
    const VerificationResult result = found->second;
    _show_verification_dialog(result, item->data(2, Qt::UserRole).toString());
}

// Shared by a single verification and by a click on the status. The dialog lives on the stack, so
// it is gone when exec_dialog returns.
void BrenvaldApp::_show_verification_dialog(const VerificationResult& result, const QString& path) {
    VerificationResultDialog dialog(result, path, this);
    message_boxes().exec_dialog(dialog);
}

// ---- Information dialogs --------------------------------------------------------

void BrenvaldApp::view_certificate_details() {
    // cert_info_ is dereferenced below, so the case without a chosen certificate has to end here
    // with a message.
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
