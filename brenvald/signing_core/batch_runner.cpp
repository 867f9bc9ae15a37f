#include "brenvald/signing_core/batch_runner.h"

#include <chrono>
#include <future>
#include <utility>

#include "brenvald/common/file_output.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/xml_signature.h"

namespace brenvald {

namespace {

void note_card_failure(SigningRun& run, const SignResult& result) {
    if (run.card_failure || result.ok() || !is_card_failure(result.code())) return;
    run.card_failure = result.error;
    run.pin_tries_left = result.pin_tries_left;
}

// A group as the run sees it: its documents and hooks, where they lie.
struct GroupRef {
    SignatureType type;
    const std::vector<GroupDocument>* documents;
    const GroupHooks* hooks;
    int first_index;  // its documents' batch indexes follow on from here
};

// One group's sign step, after the run's signer run: each document is written
// with its signature. False when the group was told to stop.
bool sign_collected(const GroupRef& group, const CertificateInfo& cert_info,
                    std::vector<std::optional<SignResult>>& collect_failures, SigningRun& run) {
    const SignatureType type = group.type;
    const std::vector<GroupDocument>& documents = *group.documents;
    const GroupHooks& hooks = *group.hooks;
    auto stopped = [&hooks](GroupStep step, std::size_t index) {
        return hooks.stop_requested && hooks.stop_requested(step, index);
    };

    // Each output is flushed to the disk before and after its rename, which
    // costs more than signing a small file. In a large group the sign calls'
    // outputs are therefore put in place several at a time (StagedOutputs),
    // on a thread of their own while the next ones are signed: a batch is
    // handed over once the one before is in place and kLongestWait has passed
    // or kMostWaiting wait. A document counts as signed once its file is
    // there; outcomes are told in document order. A small group goes one by
    // one, each document told as it is done.
    using Outcomes = std::vector<std::pair<std::string, std::exception_ptr>>;
    using Results =
        std::vector<std::pair<std::size_t, SignResult>>;  // document, sign call's result
    constexpr std::size_t kOneByOneUpTo = 16;
    const std::size_t kMostWaiting = most_waiting_outputs();  // each holds a file descriptor
    constexpr auto kLongestWait = std::chrono::milliseconds(100);
    const bool one_by_one = documents.size() <= kOneByOneUpTo;

    auto tell = [&](const Results& results, const Outcomes& outcomes) {
        for (const auto& [i, result] : results) {
            std::exception_ptr error;
            for (const auto& [path, e] : outcomes) {
                if (path == documents[i].output_path) error = e;
            }
            SignResult told = result;
            if (told && error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    engine_logger().error("Cannot write " + documents[i].output_path + ": " +
                                          e.what());
                    told.error.emplace(error_code_of(e), e.what());
                }
            }
            if (hooks.signed_one) hooks.signed_one(i, told.ok());
            if (hooks.finished_one) hooks.finished_one(i, told);
        }
    };
    StagedOutputs staged;
    Results waiting, committing;
    std::future<Outcomes> under_way;
    auto since = std::chrono::steady_clock::now();
    auto finish_under_way = [&] {
        if (!under_way.valid()) return;
        Outcomes outcomes = under_way.get();
        Results told;
        told.swap(committing);
        tell(told, outcomes);
    };
    auto hand_over = [&] {
        finish_under_way();
        committing.swap(waiting);
        under_way = std::async(std::launch::async,
                               [batch = staged.take()]() mutable { return batch.commit(); });
        since = std::chrono::steady_clock::now();
    };
    auto put_in_place_now = [&] {
        finish_under_way();
        Results told;
        told.swap(waiting);
        tell(told, staged.commit());
    };

    for (std::size_t i = 0; i < documents.size(); ++i) {
        const GroupDocument& d = documents[i];
        try {
            if (stopped(GroupStep::Sign, i)) {
                put_in_place_now();
                return false;
            }
            if (hooks.before_sign) hooks.before_sign(i);
            if (collect_failures[i]) {
                waiting.emplace_back(i, *collect_failures[i]);
            } else {
                staged.defer(d.output_path, d.replace_existing ? ExistingOutput::Replace
                                                               : ExistingOutput::Keep);
                SignResult r =
                    sign_document(type, d.path, d.output_path, cert_info, BatchPhase::Sign,
                                  group.first_index + static_cast<int>(i), run.algorithm);
                note_card_failure(run, r);
                waiting.emplace_back(i, std::move(r));
            }
            if (one_by_one) {
                put_in_place_now();
            } else if (waiting.size() >= kMostWaiting) {
                hand_over();
            } else if (std::chrono::steady_clock::now() - since >= kLongestWait &&
                       (!under_way.valid() ||
                        under_way.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
                hand_over();
            }
        } catch (const std::exception& e) {
            if (!hooks.sign_failed) throw;
            put_in_place_now();  // those before it are told first
            hooks.sign_failed(i, e);
        }
    }
    put_in_place_now();
    return true;
}

// Every group collected, one signer run, every group signed.
void run_groups(const std::vector<GroupRef>& groups, const CertificateInfo& cert_info,
                const RunHooks& run_hooks, SigningRun& run) {
    std::vector<std::string> ids;
    for (const GroupRef& g : groups)
        for (const auto& d : *g.documents) ids.push_back(d.id);
    prepare_batch_signing(ids, run.algorithm);
    // What the run kept and did not sign (it stopped, or failed) goes with
    // it: begun outputs are temporaries on the disk.
    struct DropKept {
        ~DropKept() { drop_kept_documents(); }
    } drop_kept;

    // A document that gave nothing keeps its failure for its sign step.
    std::vector<std::vector<std::optional<SignResult>>> collect_failures(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const GroupRef& group = groups[g];
        if (run_hooks.stop_before_group && run_hooks.stop_before_group(g)) return;
        const GroupHooks& hooks = *group.hooks;
        const std::vector<GroupDocument>& documents = *group.documents;
        collect_failures[g].resize(documents.size());
        for (std::size_t i = 0; i < documents.size(); ++i) {
            if (hooks.stop_requested && hooks.stop_requested(GroupStep::Collect, i)) return;
            const GroupDocument& d = documents[i];
            SignResult r =
                sign_document(group.type, d.path, d.output_path, cert_info, BatchPhase::Collect,
                              group.first_index + static_cast<int>(i), run.algorithm);
            if (!r) collect_failures[g][i] = std::move(r);
        }
    }

    if (run_hooks.stop_before_execute && run_hooks.stop_before_execute()) return;
    if (run_hooks.before_execute) run_hooks.before_execute();
    if (_batch_signature_cache.data_items.empty()) {
        // Every document failed before the card, with its own reason: there
        // is nothing to sign and nothing to warn about.
    } else if (run.card_failure) {
        // The card refused earlier in this run: it is not asked again.
        engine_logger().warning(
            "Not signing this batch: the smart card failed earlier in this run");
        fail_batch_without_signer(
            SignerError(run.card_failure->code(), run.card_failure->what(), run.pin_tries_left));
    } else if (!execute_batch_signing(cert_info) && _batch_signature_cache.run_error) {
        const SignerError& e = *_batch_signature_cache.run_error;
        if (is_card_failure(e.code())) {
            run.card_failure.emplace(e.code(), e.what());
            run.pin_tries_left = e.pin_tries_left();
        }
    }
    if (run_hooks.after_execute) run_hooks.after_execute();

    // The outputs' temporaries are noted in the private folder, so that if
    // this run is killed the next one removes them, wherever they lie.
    std::optional<TemporariesRecord> record;
    try {
        record.emplace(per_user_temp_dir());
    } catch (const std::exception& e) {
        engine_logger().warning(std::string("No record of temporary outputs: ") + e.what());
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (!sign_collected(groups[g], cert_info, collect_failures[g], run)) return;
}

}  // namespace

void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks) {
    SigningRun run;
    sign_group(type, documents, cert_info, hooks, run);
}

void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks, SigningRun& run) {
    RunHooks run_hooks;
    run_hooks.stop_before_execute = [&hooks] {
        return hooks.stop_requested && hooks.stop_requested(GroupStep::Execute, 0);
    };
    run_hooks.before_execute = hooks.before_execute;
    run_hooks.after_execute = hooks.after_execute;
    run_groups({{type, &documents, &hooks, 0}}, cert_info, run_hooks, run);
}

void sign_groups(const std::vector<RunGroup>& groups, const CertificateInfo& cert_info,
                 const RunHooks& hooks, SigningRun& run) {
    std::vector<GroupRef> refs;
    int first_index = 0;
    for (const RunGroup& g : groups) {
        refs.push_back({g.type, &g.documents, &g.hooks, first_index});
        first_index += static_cast<int>(g.documents.size());
    }
    run_groups(refs, cert_info, hooks, run);
}

}  // namespace brenvald
