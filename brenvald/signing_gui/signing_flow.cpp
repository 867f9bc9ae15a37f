// The window's side of signing: choosing the documents, the certificate
// selection on its own thread, the signature-type questions, the worker's run
// on its own thread, and the summary.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <set>

#include "brenvald/common/logging.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_gui/cert_worker.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/failure_reasons.h"
#include "brenvald/signing_gui/output_exists_dialog.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/qt_string.h"
#include "brenvald/signing_gui/signature_type_dialog.h"
#include "brenvald/signing_gui/signing_worker.h"

namespace brenvald {

// Takes the listed documents from a start request to the closing summary, working on the interface
// thread and giving the certificate choice and the signing each to a worker object on its own
// QThread. A request passes the filter below, then the certificate selection if none is held, then
// the questions of perform_signing, and ends in _start_signing_worker. The workers answer by
// signals, whose slots here update rows, bar and counts. signing_active_ and selection_active_ go
// up before a thread starts and come down once it has ended. Dialogs run nested event loops, so a
// document is looked up again by id after one.
std::vector<std::string> BrenvaldApp::_signable(const std::vector<std::string>& candidates) const {
    std::vector<std::string> out;
    for (const std::string& id : candidates) {
        const DocumentItem* doc = documents_.find(id);
        // A document whose signing failed is offered again: its cause (a wrong
        // PIN, a card taken out) has often been put right since. A ".signed"
        // file found invalid stays out.
        if (!doc || doc->status == DocumentStatus::Signed) continue;
        // The code tells two kinds of Failed apart: _on_document_failed stores one after a signing
        // attempt, so a Failed document without a code did not fail in the worker.
        if (doc->status == DocumentStatus::Failed && !doc->failure_code) continue;
        out.push_back(id);
    }
    return out;
}

// An empty table and a table with nothing left to sign get different messages. Filtering here
// keeps the certificate chooser from opening for nothing; perform_signing filters again, because
// the table may change while the chooser is open.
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
    // Without a certificate the ids travel with the selection, and signing goes on from
    // cert_selected. A certificate held from an earlier selection is used without asking again.
    if (!cert_info_) {
        _start_certificate_selection(std::move(chosen));
        return;
    }
    perform_signing(chosen);
}

// Passes no ids, so a successful choice replaces cert_info_ and no signing follows.
void BrenvaldApp::select_certificate() {
    if (selection_active_) return;
    _start_certificate_selection(std::nullopt);
}

// `then_sign` holds the ids to sign once a certificate is chosen; nullopt means a selection alone.
// The flag is raised before the thread exists, so a second request made in between is turned away.
void BrenvaldApp::_start_certificate_selection(std::optional<std::vector<std::string>> then_sign) {
    update_status(QStringLiteral("בוחר תעודה..."), QStringLiteral("info"));
    selection_active_ = true;
    _refresh_start_controls();

    auto* thread = new QThread;
    auto* worker = new CertWorker;
    cert_selection_thread_ = thread;
    cert_worker_ = worker;
    worker->moveToThread(thread);
    // The worker lives on the new thread, so select_cert runs there and the window keeps
    // responding while the chooser is open.
    connect(thread, &QThread::started, worker, &CertWorker::select_cert);

    connect(worker, &CertWorker::cert_selected, this, &BrenvaldApp::on_certificate_selected);
    connect(worker, &CertWorker::error_occurred, this, &BrenvaldApp::on_certificate_error);
    // Connected after on_certificate_selected on purpose: slots run in the order of connection, so
    // cert_info_ is filled before perform_signing tests it. The other way round, the first signing
    // would return at once for want of a certificate.
    if (then_sign) {
        connect(worker, &CertWorker::cert_selected, this,
                [this, ids = std::move(*then_sign)] { perform_signing(ids); });
    }
    // Either outcome has to end the thread's event loop. Without quit, `finished` would not come,
    // the worker would not be deleted and selection_active_ would stay set, blocking further
    // selections and runs.
    connect(worker, &CertWorker::cert_selected, thread, &QThread::quit);
    connect(worker, &CertWorker::error_occurred, thread, &QThread::quit);

    // Deleted on the interface thread once the thread has ended, also when the
    // window has gone before the chooser was closed.
    connect(thread, &QThread::finished, thread, [worker] { delete worker; });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &BrenvaldApp::_on_selection_thread_finished);
    thread->start();
}

// Tied to the end of the thread, not to the arrival of the certificate, so that a new selection
// cannot start beside a thread still winding down.
void BrenvaldApp::_on_selection_thread_finished() {
    selection_active_ = false;
    _refresh_start_controls();
}

void BrenvaldApp::on_certificate_selected(const CertificateInfo& cert_info) {
    cert_info_ = cert_info;
    const QString unknown = QStringLiteral("לא ידוע");
    // Names as one unit each, dates as an Israeli reads them.
    auto field = [&](const char* key) {
        std::string value = cert_text(cert_info, key);
        if (!cert_info.is_object() || !cert_info.contains(key)) return unknown;
        const std::string k = key;
        if (k == "validFrom" || k == "validTo") return shown_record_date(qs(value));
        return shown_dn(value);
    };
    cert_info_text_->setPlainText(
        QStringLiteral("נושא: %1\nמנפיק: %2\nבתוקף מ: %3\nבתוקף עד: %4")
            .arg(field("subject"), field("issuer"), field("validFrom"), field("validTo")));
    update_status(QStringLiteral("התעודה נבחרה בהצלחה"), QStringLiteral("success"));
}

// cert_info_ stays as it was, so an earlier certificate can still be used after a failed
// selection. Ids waiting to be signed are dropped, since the way on to perform_signing hangs on
// cert_selected.
void BrenvaldApp::on_certificate_error(const QString& error_msg) {
    update_status(QStringLiteral("שגיאת תעודה: %1").arg(error_msg), QStringLiteral("error"));
    show_critical(this, QStringLiteral("שגיאה"),
                  QStringLiteral("שגיאה בבחירת תעודה: %1").arg(error_msg));
}

std::optional<SignatureType> BrenvaldApp::ask_signature_type() {
    return ask_signature_type(QString(), 0, nullptr);
}

// The tick is read on a cancel too, so that one cancel can stand for the rest of the run; without
// the box it is false. Nullopt means no answer: the dialog was dismissed, or accepted with neither
// choice checked, where checkedId gives -1.
std::optional<SignatureType> BrenvaldApp::ask_signature_type(const QString& filename, int remaining,
                                                             bool* apply_to_all) {
    SignatureTypeDialog dialog(filename, remaining, this);
    const bool accepted = message_boxes().exec_dialog(dialog) == QDialog::Accepted;
    if (apply_to_all)
        *apply_to_all = dialog.apply_to_all_box() && dialog.apply_to_all_box()->isChecked();
    if (!accepted) return std::nullopt;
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

    // Nothing is counted until the run starts: the questions come first.
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    progress_bar_->setFormat(QStringLiteral("מכין את החתימה..."));
    progress_shown_ = 0;
    progress_bar_->show();
    for (const std::string& id : chosen) _show_row_status(id, RowStatus::Processing);

    std::vector<std::string> run;
    std::map<std::string, SignatureType> signing_info;
    QStringList invalid;
    // Recognised once; the questions then name each signed document and say
    // how many more follow.
    std::vector<std::pair<std::string, bool>> recognised;
    int signed_left = 0;
    for (const std::string& id : chosen) {
        const DocumentItem* doc = documents_.find(id);
        if (!doc) continue;
        const bool is_signed = is_signed_document(doc->path);
        recognised.emplace_back(id, is_signed);
        if (is_signed) ++signed_left;
    }
    // One answer (or one cancel) for the rest of the run once the user asks for it.
    std::optional<std::optional<SignatureType>> answer_for_all;
    for (const auto& [id, is_signed] : recognised) {
        const DocumentItem* doc = documents_.find(id);
        if (!doc) continue;
        const std::string path = doc->path;
        const std::string filename = doc->filename;
        if (ends_with_signed(path) && !is_signed) {
            invalid << shown_name(filename);
            _show_row_status(id, RowStatus::Invalid);
        } else if (is_signed) {
            --signed_left;
            std::optional<SignatureType> type;
            if (answer_for_all) {
                type = *answer_for_all;
            } else {
                bool for_all = false;
                type = ask_signature_type(qs(filename), signed_left, &for_all);
                if (for_all) answer_for_all = type;
            }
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
    const std::size_t before_outputs = run.size();
    _resolve_existing_outputs(run);
    const int skipped = static_cast<int>(before_outputs - run.size());
    if (run.empty()) {
        progress_bar_->hide();
        update_status(skipped > 0 ? QStringLiteral("לא נחתמו מסמכים: %1 דולגו כי קיים קובץ חתום")
                                        .arg(skipped)
                                  : QStringLiteral("לא נחתמו מסמכים"),
                      QStringLiteral("info"));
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
    worker->set_algorithm(signature_algorithm_);
    signing_thread_ = thread;
    signing_worker_ = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker,
            [worker, doc_ids] { worker->sign_documents(doc_ids); });

    run_ids_ = doc_ids;
    run_failures_.clear();
    run_pin_tries_left_ = -1;
    run_stopped_after_card_.reset();
    for (const std::string& id : doc_ids)
        if (DocumentItem* doc = documents_.find(id)) doc->failure_code.reset();
    // The bar counts the run's steps (each document prepared, then signed);
    // the percentages of `progress_updated` stay for the run's other listeners.
    progress_shown_ = 0;
    progress_bar_->setRange(0, 2 * static_cast<int>(doc_ids.size()));
    progress_bar_->setValue(0);
    progress_bar_->setFormat(QStringLiteral("מתחיל..."));
    stop_button_->setEnabled(true);
    stop_button_->show();
    connect(worker, &SigningWorkerMulti::phase_progress, this, &BrenvaldApp::_on_phase_progress);
    connect(worker, &SigningWorkerMulti::document_failed, this, &BrenvaldApp::_on_document_failed);
    connect(worker, &SigningWorkerMulti::run_stopped, this,
            [this](bool after_card) { run_stopped_after_card_ = after_card; });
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
    connect(thread, &QThread::finished, stop_button_, &QWidget::hide);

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

// Works from both flags instead of taking a value. When signing follows straight on a selection,
// the selection's thread ends during the run, and signing_active_ keeps the controls disabled.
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
    if (close_question_open_) {
        deferred_summary_ = std::make_pair(signed_count, failed_count);
        _withdraw_close_question();
        return;
    }
    // The error's box comes first and is closed before the summary appears,
    // even when the summary arrives while the box runs its own event loop.
    if (error_box_open_) {
        deferred_summary_ = std::make_pair(signed_count, failed_count);
        return;
    }
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(100);
    stop_button_->hide();
    // Documents the run did not get to (stopped, or an error ended it) wait
    // for the next run.
    int not_reached = 0;
    for (const std::string& id : run_ids_) {
        const DocumentItem* doc = documents_.find(id);
        if (doc && doc->status == DocumentStatus::Processing) {
            ++not_reached;
            _show_row_status(id, RowStatus::Pending);
        }
    }
    const QString where = _outputs_place();
    const QString reasons = failure_summary(run_failures_, run_pin_tries_left_);
    run_ids_.clear();
    // Only a run that a stop really ended says so: one that was done before
    // the stop reached it is told as any finished run.
    const std::optional<bool> stopped = run_stopped_after_card_;
    run_stopped_after_card_.reset();
    QString counts = signed_count == 1
                         ? QStringLiteral("מסמך אחד נחתם, %1 נכשלו").arg(failed_count)
                         : QStringLiteral("%1 מסמכים נחתמו, %2 נכשלו")
                               .arg(signed_count)
                               .arg(failed_count);
    if (not_reached > 0) counts += QStringLiteral(", %1 לא הגיעו לחתימה").arg(not_reached);
    if (stopped)
        update_status(QStringLiteral("נעצר: ") + counts, QStringLiteral("info"));
    else
        update_status(QStringLiteral("הושלם: ") + counts,
                      failed_count == 0 ? QStringLiteral("success") : QStringLiteral("info"));
    // The summary's sentence first; then why documents failed, what was not
    // reached, and where the signed documents are.
    QStringList more;
    if (!reasons.isEmpty()) more << reasons;
    if (not_reached > 0 && !stopped)  // a stopped run's box counts them itself
        more << (not_reached == 1 ? QStringLiteral("מסמך אחד לא הגיע לחתימה.")
                                  : QStringLiteral("%1 מסמכים לא הגיעו לחתימה.").arg(not_reached));
    if (signed_count > 0) more << where;
    const QString tail = more.isEmpty() ? QString() : QStringLiteral("\n\n") + more.join("\n\n");
    if (stopped) {
        QString text = QStringLiteral("החתימה נעצרה לפי בקשתך.\nנחתמו: %1\nנכשלו: %2\nלא "
                                      "הגיעו לחתימה: %3")
                           .arg(signed_count)
                           .arg(failed_count)
                           .arg(not_reached);
        // The card signs a run at once: a stop while the documents were being
        // written leaves signatures that were made and not saved.
        if (*stopped && not_reached > 0)
            text += QStringLiteral("\n\n") +
                    (not_reached == 1
                         ? QStringLiteral("הכרטיס החכם כבר חתם גם על המסמך שלא הגיע לחתימה, "
                                          "אך החתימה לא נשמרה; יש לחתום עליו שוב.")
                         : QStringLiteral("הכרטיס החכם כבר חתם גם על %1 המסמכים שלא הגיעו "
                                          "לחתימה, אך החתימות לא נשמרו; יש לחתום עליהם שוב.")
                               .arg(not_reached));
        show_information(this, QStringLiteral("החתימה נעצרה"), text + tail);
    } else if (signed_count > 0 && failed_count == 0) {
        show_information(this, QStringLiteral("הצלחה"),
                         (signed_count == 1 ? QStringLiteral("המסמך נחתם בהצלחה.")
                                            : QStringLiteral("כל %1 המסמכים נחתמו בהצלחה.")
                                                  .arg(signed_count)) +
                             tail);
    } else if (signed_count > 0) {
        show_information(
            this, QStringLiteral("תוצאות חתימה"),
            (signed_count == 1 ? QStringLiteral("מסמך אחד נחתם בהצלחה.")
                               : QStringLiteral("%1 מסמכים נחתמו בהצלחה.").arg(signed_count)) +
                QStringLiteral("\n") +
                (failed_count == 1 ? QStringLiteral("מסמך אחד נכשל.")
                                   : QStringLiteral("%1 מסמכים נכשלו.").arg(failed_count)) +
                tail);
    } else {
        show_critical(this, QStringLiteral("שגיאה"),
                      (failed_count == 1
                           ? QStringLiteral("המסמך נכשל בחתימה.")
                           : QStringLiteral("כל %1 המסמכים נכשלו בחתימה.").arg(failed_count)) +
                          tail);
    }
}

void BrenvaldApp::on_signing_error(const QString& error_msg) {
    if (closing_) return;
    if (close_question_open_) {
        deferred_error_ = error_msg;
        return;
    }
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

void BrenvaldApp::stop_signing() {
    if (!signing_worker_ || !signing_thread_ || !signing_thread_->isRunning()) return;
    signing_worker_->stop();
    stop_button_->setEnabled(false);
    update_status(QStringLiteral("עוצר את החתימה לפני המסמך הבא..."), QStringLiteral("info"));
}

void BrenvaldApp::_on_phase_progress(bool preparing, int number, int total) {
    // One count over both phases of the run, which only moves forward:
    // preparing a document is the first half of its step, signing it the second.
    if (total <= 0) return;
    const int steps = 2 * total;
    const int done = std::min(steps, preparing ? number : total + number);
    progress_shown_ = std::max(progress_shown_, done);
    progress_bar_->setRange(0, steps);
    progress_bar_->setValue(progress_shown_);
    progress_bar_->setFormat((preparing ? QStringLiteral("מכין את המסמכים לחתימה: %1%")
                                        : QStringLiteral("חותם על המסמכים: %1%"))
                                 .arg(progress_shown_ * 100 / steps));
}

void BrenvaldApp::_on_document_failed(const QString& doc_id, ErrorCode error,
                                      int pin_tries_left) {
    ++run_failures_[error];
    if (error == ErrorCode::WrongPin && pin_tries_left >= 0) run_pin_tries_left_ = pin_tries_left;
    if (DocumentItem* doc = documents_.find(doc_id.toStdString())) doc->failure_code = static_cast<int>(error);
    if (QTreeWidgetItem* item = _row_of(doc_id))
        item->setToolTip(2, QStringLiteral("נכשל: ") + failure_reason(error, pin_tries_left));
}

// Collects folders in a set, so "/a/x.signed" and "/a/y.signed" make one entry and that folder is
// named. With several folders, or none, the general sentence is returned; the caller shows the
// text only if something was signed.
QString BrenvaldApp::_outputs_place() const {
    std::set<QString> folders;
    for (const std::string& id : run_ids_) {
        const DocumentItem* doc = documents_.find(id);
        if (doc && doc->status == DocumentStatus::Signed && !doc->signed_output.empty())
            folders.insert(QFileInfo(qs(doc->signed_output)).absolutePath());
    }
    if (folders.size() == 1)
        // The path as one left-to-right unit inside the Hebrew sentence.
        return QStringLiteral("המסמכים החתומים נשמרו בתיקייה: %1")
            .arg(isolated_ltr(QDir::toNativeSeparators(*folders.begin())));
    return QStringLiteral("כל מסמך חתום נשמר ליד המסמך המקורי.");
}

void BrenvaldApp::_resolve_existing_outputs(std::vector<std::string>& run) {
    auto exists = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(utf8_path(path), ec);
    };
    // An output counts as taken when it is on disk or an earlier document of
    // this run will write it (the same file listed twice).
    std::set<std::string> claimed;
    for (const std::string& id : run)
        if (DocumentItem* doc = documents_.find(id)) doc->replace_output = false;
    auto taken = [&](const std::string& path) { return claimed.count(path) > 0 || exists(path); };
    std::vector<std::string> clashing;
    {
        std::set<std::string> seen;
        for (const std::string& id : run) {
            const DocumentItem* doc = documents_.find(id);
            if (!doc) continue;
            if (seen.count(doc->output_path) || exists(doc->output_path)) clashing.push_back(id);
            seen.insert(doc->output_path);
        }
    }
    if (clashing.empty()) return;
    std::set<std::string> kept;
    std::optional<OutputExistsDialog::Choice> for_all;
    int left = static_cast<int>(clashing.size());
    for (const std::string& id : run) {
        DocumentItem* doc = documents_.find(id);
        if (!doc) continue;
        if (!taken(doc->output_path)) {
            claimed.insert(doc->output_path);
            continue;
        }
        --left;
        const std::string free_name = free_output_name(doc->output_path, taken);
        OutputExistsDialog::Choice choice = OutputExistsDialog::Choice::Keep;
        if (for_all) {
            choice = *for_all;
        } else {
            OutputExistsDialog dialog(qs(file_name_of(doc->output_path)), qs(free_name),
                                      left, this);
            if (message_boxes().exec_dialog(dialog) == QDialog::Accepted) choice = dialog.choice();
            if (dialog.apply_to_all()) for_all = choice;
            doc = documents_.find(id);  // the dialog's loop may have changed the table
            if (!doc) continue;
        }
        switch (choice) {
            case OutputExistsDialog::Choice::Keep:
                kept.insert(id);
                _show_row_status(id, RowStatus::SkippedOutputExists);
                break;
            case OutputExistsDialog::Choice::Replace:
                doc->replace_output = true;
                claimed.insert(doc->output_path);
                break;
            case OutputExistsDialog::Choice::FreeName:
                doc->output_path = free_name;
                claimed.insert(free_name);
                break;
        }
    }
    run.erase(std::remove_if(run.begin(), run.end(),
                             [&kept](const std::string& id) { return kept.count(id) > 0; }),
              run.end());
}

}  // namespace brenvald
