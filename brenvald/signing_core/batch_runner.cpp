#include "signing_core/batch_runner.h"

#include "signing_core/logging.h"
#include "signing_core/xml_signature.h"

namespace brenvald {

namespace {

void note_card_failure(SigningRun& run, const SignResult& result) {
    if (run.card_failure || result.ok() || !is_card_failure(result.code())) return;
    run.card_failure = result.error;
    run.pin_tries_left = result.pin_tries_left;
}

}  // namespace

void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks) {
    SigningRun run;
    sign_group(type, documents, cert_info, hooks, run);
}

void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks, SigningRun& run) {
    auto stopped = [&hooks](GroupStep step, std::size_t index) {
        return hooks.stop_requested && hooks.stop_requested(step, index);
    };
    std::vector<std::string> ids;
    ids.reserve(documents.size());
    for (const auto& d : documents) ids.push_back(d.id);
    prepare_batch_signing(ids);

    // A document that gave nothing keeps its failure for its sign step.
    std::vector<std::optional<SignResult>> collect_failures(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (stopped(GroupStep::Collect, i)) return;
        const GroupDocument& d = documents[i];
        SignResult r = sign_document(type, d.path, d.output_path, cert_info, BatchPhase::Collect,
                                     static_cast<int>(i));
        if (!r) collect_failures[i] = std::move(r);
    }

    if (stopped(GroupStep::Execute, 0)) return;
    if (hooks.before_execute) hooks.before_execute();
    if (run.card_failure) {
        // The card refused earlier in this run: it is not asked again.
        engine_logger().warning(
            "Not signing this batch: the smart card failed earlier in this run");
        fail_batch_without_signer(SignerError(run.card_failure->code(), run.card_failure->what(),
                                              run.pin_tries_left));
    } else if (!execute_batch_signing(cert_info) && _batch_signature_cache.run_error) {
        const SignerError& e = *_batch_signature_cache.run_error;
        if (is_card_failure(e.code())) {
            run.card_failure.emplace(e.code(), e.what());
            run.pin_tries_left = e.pin_tries_left();
        }
    }
    if (hooks.after_execute) hooks.after_execute();

    for (std::size_t i = 0; i < documents.size(); ++i) {
        const GroupDocument& d = documents[i];
        try {
            if (stopped(GroupStep::Sign, i)) return;
            if (hooks.before_sign) hooks.before_sign(i);
            SignResult r = collect_failures[i]
                               ? *collect_failures[i]
                               : sign_document(type, d.path, d.output_path, cert_info,
                                               BatchPhase::Sign, static_cast<int>(i));
            note_card_failure(run, r);
            if (hooks.signed_one) hooks.signed_one(i, r.ok());
            if (hooks.finished_one) hooks.finished_one(i, r);
        } catch (const std::exception& e) {
            if (!hooks.sign_failed) throw;
            hooks.sign_failed(i, e);
        }
    }
}

}  // namespace brenvald
