// The window's side of signing: choosing the documents, the certificate
// selection on its own thread, the signature-type questions, the worker's run
// on its own thread, and the summary.

#include <QAction>
#include <QButtonGroup>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <algorithm>

#include "common/logging.h"
#include "signing_core/signed_format.h"
#include "signing_gui/cert_worker.h"
#include "signing_gui/main_window.h"
#include "signing_gui/message_boxes.h"
#include "signing_gui/qt_string.h"
#include "signing_gui/signature_type_dialog.h"
#include "signing_gui/signing_worker.h"

namespace brenvald {

std::vector<std::string> BrenvaldApp::_signable(const std::vector<std::string>& candidates) const {
    std::vector<std::string> out;
    for (const std::string& id : candidates) {
        const DocumentItem* doc = documents_.find(id);
        if (doc && doc->status != DocumentStatus::Signed && doc->status != DocumentStatus::Failed)
            out.push_back(id);
    }
    return out;
}

void BrenvaldApp::sign_documents() {
    // One run and one selection at a time: the batch cache and the scripts'
    // files have fixed names.
    if (signing_active_ || selection_active_) return;
    if (documents_.empty()) {
        show_warning(this, QStringLiteral("אזהרה"), QStringLiteral("אנא בחר מסמך לחתימה."));
        return;
    }
    std::vector<std::string> all;
    for (const DocumentItem& doc : documents_) all.push_back(doc.id);
    std::vector<std::string> chosen = _signable(all);
    if (chosen.empty()) {
        show_information(this, QStringLiteral("מידע"),
                         QStringLiteral("אין מסמכים זמינים לחתימה. כל המסמכים כבר חתומים או "
                                        "סומנו כלא תקינים."));
        return;
    }
    if (!cert_info_) {
        _start_certificate_selection(std::move(chosen));
        return;
    }
    perform_signing(chosen);
}

void BrenvaldApp::select_certificate() {
    if (selection_active_) return;
    _start_certificate_selection(std::nullopt);
}

void BrenvaldApp::_start_certificate_selection(std::optional<std::vector<std::string>> then_sign) {
    update_status(QStringLiteral("בוחר תעודה..."), QStringLiteral("info"));
    selection_active_ = true;
    _refresh_start_controls();

    auto* thread = new QThread;
    auto* worker = new CertWorker;
    cert_selection_thread_ = thread;
    cert_worker_ = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &CertWorker::select_cert);

    connect(worker, &CertWorker::cert_selected, this, &BrenvaldApp::on_certificate_selected);
    connect(worker, &CertWorker::error_occurred, this, &BrenvaldApp::on_certificate_error);
    if (then_sign) {
        connect(worker, &CertWorker::cert_selected, this,
                [this, ids = std::move(*then_sign)] { perform_signing(ids); });
    }
    connect(worker, &CertWorker::cert_selected, thread, &QThread::quit);
    connect(worker, &CertWorker::error_occurred, thread, &QThread::quit);

    // Deleted on the interface thread once the thread has ended, also when the
    // window has gone before the chooser was closed.
    connect(thread, &QThread::finished, thread, [worker] { delete worker; });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &BrenvaldApp::_on_selection_thread_finished);
    thread->start();
}

void BrenvaldApp::_on_selection_thread_finished() {
    selection_active_ = false;
    _refresh_start_controls();
}

void BrenvaldApp::on_certificate_selected(const CertificateInfo& cert_info) {
    cert_info_ = cert_info;
    const QString unknown = QStringLiteral("לא ידוע");
    auto field = [&](const char* key) {
        std::string value = cert_text(cert_info, key);
        return cert_info.is_object() && cert_info.contains(key) ? qs(value) : unknown;
    };
    cert_info_text_->setPlainText(
        QStringLiteral("נושא: %1\nמנפיק: %2\nבתוקף מ: %3\nבתוקף עד: %4")
            .arg(field("subject"), field("issuer"), field("validFrom"), field("validTo")));
    update_status(QStringLiteral("התעודה נבחרה בהצלחה"), QStringLiteral("success"));
}

void BrenvaldApp::on_certificate_error(const QString& error_msg) {
    update_status(QStringLiteral("שגיאת תעודה: %1").arg(error_msg), QStringLiteral("error"));
    show_critical(this, QStringLiteral("שגיאה"),
                  QStringLiteral("שגיאה בבחירת תעודה: %1").arg(error_msg));
}

std::optional<SignatureType> BrenvaldApp::ask_signature_type() {
    SignatureTypeDialog dialog(this);
    if (message_boxes().exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
    switch (dialog.button_group()->checkedId()) {
        case SignatureTypeDialog::kParallelId:
            return SignatureType::Parallel;
        case SignatureTypeDialog::kOnTopId:
            return SignatureType::OnTop;
        default:
            return std::nullopt;
    }
}

void BrenvaldApp::perform_signing(const std::vector<std::string>& doc_ids) {
    if (doc_ids.empty() || !cert_info_ || signing_active_) return;
    std::vector<std::string> chosen = _signable(doc_ids);
    if (chosen.empty()) {
        show_information(this, QStringLiteral("מידע"),
                         QStringLiteral("אין מסמכים זמינים לחתימה. כל המסמכים כבר חתומים או "
                                        "סומנו כלא תקינים."));
        return;
    }
    // From here until the run's thread ends no second run may start, also
    // while the modal questions below run their own event loops.
    signing_active_ = true;
    _refresh_start_controls();

    progress_bar_->setValue(0);
    progress_bar_->show();
    for (const std::string& id : chosen) _show_row_status(id, RowStatus::Processing);

    std::vector<std::string> run;
    std::map<std::string, SignatureType> signing_info;
    QStringList invalid;
    for (const std::string& id : chosen) {
        const DocumentItem* doc = documents_.find(id);
        if (!doc) continue;
        const std::string path = doc->path;
        const std::string filename = doc->filename;
        const bool is_signed = is_signed_document(path);
        if (ends_with_signed(path) && !is_signed) {
            invalid << qs(filename);
            _show_row_status(id, RowStatus::Invalid);
        } else if (is_signed) {
            std::optional<SignatureType> type = ask_signature_type();
            if (type) {
                signing_info[id] = *type;
                run.push_back(id);
            } else {
                _show_row_status(id, RowStatus::TypeQuestionCancelled);
            }
        } else {
            signing_info[id] = SignatureType::Regular;
            run.push_back(id);
        }
    }

    if (!invalid.isEmpty()) {
        show_warning(this, QStringLiteral("קבצים לא תקינים"),
                     QStringLiteral("הקבצים הבאים מסתיימים ב-.signed אך אינם קבצים חתומים "
                                    "תקינים:\n\n") +
                         invalid.join('\n') +
                         QStringLiteral("\n\nקבצים אלו סומנו כלא תקינים ולא ייחתמו."));
    }
    // Documents removed while a question was open leave the run.
    run.erase(std::remove_if(run.begin(), run.end(),
                             [this](const std::string& id) { return !documents_.contains(id); }),
              run.end());
    if (run.empty()) {
        progress_bar_->hide();
        update_status(QStringLiteral("לא נחתמו מסמכים"), QStringLiteral("info"));
        signing_active_ = false;
        _refresh_start_controls();
        return;
    }
    _start_signing_worker(run, signing_info);
}

void BrenvaldApp::_start_signing_worker(const std::vector<std::string>& doc_ids,
                                        const std::map<std::string, SignatureType>& signing_info) {
    auto* thread = new QThread;
    auto* worker = new SigningWorkerMulti(documents_, *cert_info_, signing_info);
    signing_thread_ = thread;
    signing_worker_ = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker,
            [worker, doc_ids] { worker->sign_documents(doc_ids); });

    connect(worker, &SigningWorkerMulti::progress_updated, progress_bar_, &QProgressBar::setValue);
    connect(worker, &SigningWorkerMulti::status_updated, this, &BrenvaldApp::update_status);
    connect(worker, &SigningWorkerMulti::document_status_updated, this,
            &BrenvaldApp::update_document_status);
    connect(worker, &SigningWorkerMulti::document_status_updated, this,
            &BrenvaldApp::_record_document_status);
    connect(worker, &SigningWorkerMulti::signing_finished, this, &BrenvaldApp::on_signing_finished);
    connect(worker, &SigningWorkerMulti::signing_finished, thread, &QThread::quit);
    connect(worker, &SigningWorkerMulti::error_occurred, this, &BrenvaldApp::on_signing_error);
    connect(worker, &SigningWorkerMulti::error_occurred, thread, &QThread::quit);
    connect(thread, &QThread::finished, progress_bar_, &QWidget::hide);

    // Deleted on the interface thread once the run has ended, so that the
    // window can always reach the worker while its thread runs. A run still
    // busy when the window has gone ends and is deleted by itself.
    connect(thread, &QThread::finished, thread, [worker] { delete worker; });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &BrenvaldApp::_on_signing_thread_finished);
    thread->start();
}

void BrenvaldApp::_on_signing_thread_finished() {
    signing_active_ = false;
    _refresh_start_controls();
}

void BrenvaldApp::_refresh_start_controls() {
    // The menu item with the button: a request that would be ignored is not
    // offered.
    const bool can_start = !signing_active_ && !selection_active_;
    sign_button_->setEnabled(can_start);
    sign_action_->setEnabled(can_start);
}

void BrenvaldApp::on_signing_finished(int signed_count, int failed_count) {
    // A run stopped by closing the window ends without a summary: its box
    // would stand alone on the screen, and the program would wait for it.
    if (closing_) return;
    // The error's box comes first and is closed before the summary appears,
    // even when the summary arrives while the box runs its own event loop.
    if (error_box_open_) {
        deferred_summary_ = std::make_pair(signed_count, failed_count);
        return;
    }
    update_status(
        QStringLiteral("הושלם: %1 מסמכים נחתמו, %2 נכשלו").arg(signed_count).arg(failed_count),
        failed_count == 0 ? QStringLiteral("success") : QStringLiteral("info"));
    if (signed_count > 0 && failed_count == 0) {
        show_information(this, QStringLiteral("הצלחה"),
                         QStringLiteral("כל %1 המסמכים נחתמו בהצלחה.").arg(signed_count));
    } else if (signed_count > 0) {
        show_information(this, QStringLiteral("תוצאות חתימה"),
                         QStringLiteral("%1 מסמכים נחתמו בהצלחה.\n%2 מסמכים נכשלו.")
                             .arg(signed_count)
                             .arg(failed_count));
    } else {
        show_critical(this, QStringLiteral("שגיאה"),
                      QStringLiteral("כל %1 המסמכים נכשלו בחתימה.").arg(failed_count));
    }
}

void BrenvaldApp::on_signing_error(const QString& error_msg) {
    if (closing_) return;
    update_status(QStringLiteral("שגיאה: %1").arg(error_msg), QStringLiteral("error"));
    error_box_open_ = true;
    show_critical(this, QStringLiteral("שגיאה"), error_msg);
    error_box_open_ = false;
    if (deferred_summary_) {
        auto [signed_count, failed_count] = *deferred_summary_;
        deferred_summary_.reset();
        on_signing_finished(signed_count, failed_count);
    }
}

}  // namespace brenvald
