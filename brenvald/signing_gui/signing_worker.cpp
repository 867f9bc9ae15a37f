/*
 * Runs one signing job over a list of document ids and reports it through Qt signals.
 * sign_documents marks the rows as being processed and calls run_groups, which sorts the documents
 * by kind of signature and hands them to sign_groups with callbacks that keep the counts, statuses
 * and progress. A stop is cooperative: stop() sets an atomic flag, and checkpoint() reads it
 * between steps and remembers where it first took effect. Nothing here clears the flag or that
 * memory, so a stopped worker stays stopped and a new run needs a new worker.
 */
#include "brenvald/signing_gui/signing_worker.h"

#include <array>
#include <exception>
#include <mutex>

#include "brenvald/signing_core/batch_runner.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/qt_string.h"

namespace brenvald {
namespace {

// Groups run in this order, whatever the order of the documents.
constexpr std::array<SignatureType, 3> kGroupOrder = {
    SignatureType::Regular, SignatureType::Parallel, SignatureType::OnTop};

std::mutex hook_mutex;
SigningWorkerMulti::CheckpointHook installed_hook;

// A kind that is not in kGroupOrder gives 3, one past the last index, so the caller has to test
// the result before indexing with it.
std::size_t group_position(SignatureType kind) {
    for (std::size_t i = 0; i < kGroupOrder.size(); ++i)
        if (kGroupOrder[i] == kind) return i;
    return kGroupOrder.size();
}

}  // namespace

void SigningWorkerMulti::set_checkpoint_hook(CheckpointHook hook) {
    std::lock_guard<std::mutex> lock(hook_mutex);
    installed_hook = std::move(hook);
}

SigningWorkerMulti::SigningWorkerMulti(const DocumentTable& documents, CertificateInfo cert_info,
                                       std::map<std::string, SignatureType> signing_info,
                                       QObject* parent)
    : QObject(parent),
      documents_(documents),
      cert_info_(std::move(cert_info)),
      signing_info_(std::move(signing_info)) {
    qRegisterMetaType<brenvald::ErrorCode>("brenvald::ErrorCode");
    std::lock_guard<std::mutex> lock(hook_mutex);
    // Copied under the lock, so checkpoints run without it and a hook installed later does not
    // reach this worker.
    hook_ = installed_hook;
}

// The hook goes first, so a hook that calls stop() ends the run at this same checkpoint. Once the
// flag is set every later checkpoint also returns true, but only the first one is kept, since it
// tells whether the card had already signed.
bool SigningWorkerMulti::checkpoint(Checkpoint where, std::size_t index) {
    if (hook_) hook_(where, index);
    if (!stop_requested_) return false;
    if (!stopped_at_) stopped_at_ = where;
    return true;
}

void SigningWorkerMulti::set_document_status(const std::string& id, DocumentStatus status,
                                             RowStatus row) {
    // The table is the worker's own copy; the signal goes out even for an id the table does not
    // hold.
    if (DocumentItem* doc = documents_.find(id)) doc->set_status(status);
    Q_EMIT document_status_updated(qs(id), document_status_name(status), row_status_text(row));
}

void SigningWorkerMulti::fail_document(const std::string& id, ErrorCode code, int pin_tries_left) {
    // The status goes out before document_failed, so a receiver that handles the signals in order
    // finds the row already marked failed.
    set_document_status(id, DocumentStatus::Failed, RowStatus::Failed);
    Q_EMIT document_failed(qs(id), code, pin_tries_left);
}

void SigningWorkerMulti::sign_documents(const std::vector<std::string>& doc_ids) {
    // An empty list sends no signals at all, not even signing_finished.
    if (doc_ids.empty()) return;
    Q_EMIT status_updated(doc_ids.size() == 1
                              ? QStringLiteral("חותם מסמך אחד...")
                              : QStringLiteral("חותם %1 מסמכים...").arg(doc_ids.size()),
                          QStringLiteral("info"));
    Q_EMIT progress_updated(10);
    for (const std::string& id : doc_ids)
        set_document_status(id, DocumentStatus::Processing, RowStatus::Processing);

    // Kept outside the try block and passed by reference, so that after an exception
    // signing_finished still reports the documents done before it.
    int signed_count = 0;
    int failed_count = 0;
    auto tell_stop = [this] {
        // Silent when no checkpoint returned true: a stop asked for after the last checkpoint
        // changed nothing and is not reported.
        if (stopped_at_) Q_EMIT run_stopped(*stopped_at_ == Checkpoint::Sign);
    };
    try {
        run_groups(doc_ids, signed_count, failed_count);
        Q_EMIT progress_updated(100);
        tell_stop();
        Q_EMIT signing_finished(signed_count, failed_count);
    } catch (const std::exception& e) {
        const std::string message = std::string("שגיאה בחתימת המסמכים: ") + e.what();
        root_logger().error(message);
        Q_EMIT error_occurred(qs(message));
        tell_stop();
        Q_EMIT signing_finished(signed_count, failed_count);
    } catch (...) {
        const std::string message = "שגיאה בחתימת המסמכים: unknown error";
        root_logger().error(message);
        Q_EMIT error_occurred(qs(message));
        tell_stop();
        Q_EMIT signing_finished(signed_count, failed_count);
    }
}

void SigningWorkerMulti::run_groups(const std::vector<std::string>& doc_ids, int& signed_count,
                                    int& failed_count) {
    std::array<std::vector<GroupDocument>, kGroupOrder.size()> groups;
    for (std::size_t n = 0; n < doc_ids.size(); ++n) {
        // Documents grouped so far still go on to sign_groups, but its stop callbacks read the
        // same flag, which is still set.
        if (checkpoint(Checkpoint::Grouping, n)) break;
        const DocumentItem* doc = documents_.find(doc_ids[n]);
        if (!doc) continue;
        auto kind = signing_info_.find(doc->id);
        std::size_t g =
            group_position(kind == signing_info_.end() ? SignatureType::Regular : kind->second);
        if (g < groups.size()) groups[g].push_back({doc->id, doc->path, doc->output_path, doc->replace_output});
    }

    // One batch for the whole run: every group is collected, the card signs
    // all of it at once (one PIN prompt, one try spent on a wrong PIN), then
    // every group is written. Progress and the document counter run over the
    // whole run, since its phases do.
    std::vector<RunGroup> batch;
    std::vector<std::size_t> position;  // of each group of the batch in kGroupOrder
    // Counts the grouped documents only, so it can be lower than doc_ids.size(). A group is added
    // only when it has documents, so total is at least 1 wherever a callback divides by it.
    std::size_t total = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].empty()) continue;
        RunGroup group;
        group.type = kGroupOrder[g];
        group.documents = std::move(groups[g]);
        total += group.documents.size();
        batch.push_back(std::move(group));
        position.push_back(g);
    }
    std::size_t before = 0;  // documents of the groups before this one
    for (RunGroup& group : batch) {
        // Points into an element of batch, so batch must not grow from here on: a reallocation
        // would leave the callbacks with a dangling pointer.
        const std::vector<GroupDocument>* docs = &group.documents;
        GroupHooks& hooks = group.hooks;
        // Serves both phases. While collecting, progress is sent only after the checkpoint has let
        // the document through; while signing, before_sign sends it.
        hooks.stop_requested = [this, before, total](GroupStep step, std::size_t i) {
            if (step == GroupStep::Sign) return checkpoint(Checkpoint::Sign, i);
            if (checkpoint(Checkpoint::Collect, i)) return true;
            Q_EMIT phase_progress(true, static_cast<int>(before + i + 1), static_cast<int>(total));
            return false;
        };
        hooks.before_sign = [this, before, total](std::size_t i) {
            // Writing fills the range from 50 up to just under 90. With groups of 2 and 2, the
            // second group has before = 2, so its last document (i = 1) gives 50 + 3 * 40 / 4 = 80
            // and is number 4 of 4.
            Q_EMIT progress_updated(50 + static_cast<int>((before + i) * 40 / total));
            Q_EMIT phase_progress(false, static_cast<int>(before + i + 1), static_cast<int>(total));
        };
        hooks.finished_one = [this, docs, &signed_count, &failed_count](std::size_t i,
                                                                        const SignResult& result) {
            if (result) {
                ++signed_count;
                set_document_status((*docs)[i].id, DocumentStatus::Signed, RowStatus::Signed);
            } else {
                ++failed_count;
                fail_document((*docs)[i].id, result.code(), result.pin_tries_left.value_or(-1));
            }
        };
        hooks.sign_failed = [this, docs, &failed_count](std::size_t i, const std::exception& e) {
            root_logger().error("שגיאה בחתימת מסמך " + (*docs)[i].path + ": " + e.what());
            // No try count is passed, so document_failed carries the default of -1.
            ++failed_count;
            fail_document((*docs)[i].id, error_code_of(e));
        };
        before += docs->size();
    }

    RunHooks run_hooks;
    // Captures locals of this method by reference, so it must not be kept beyond the sign_groups
    // call. position turns a batch index back into a place in kGroupOrder: with no regular
    // documents, batch group 0 is reported as 1, parallel.
    run_hooks.stop_before_group = [&](std::size_t r) {
        if (checkpoint(Checkpoint::Group, position[r])) return true;
        const std::size_t size = batch[r].documents.size();
        const QString method = signature_type_title(batch[r].type);
        Q_EMIT status_updated(
            size == 1 ? QStringLiteral("חותם מסמך אחד בשיטת %1...").arg(method)
                      : QStringLiteral("חותם %1 מסמכים בשיטת %2...").arg(size).arg(method),
            QStringLiteral("info"));
        return false;
    };
    run_hooks.stop_before_execute = [this] { return checkpoint(Checkpoint::Batch, 0); };
    run_hooks.before_execute = [this] {
        Q_EMIT status_updated(QStringLiteral("חותם מסמכים..."), QStringLiteral("info"));
    };
    run_hooks.after_execute = [this] { Q_EMIT progress_updated(50); };
    SigningRun run;
    run.algorithm = algorithm_;
    sign_groups(batch, cert_info_, run_hooks, run);
}

}  // namespace brenvald
