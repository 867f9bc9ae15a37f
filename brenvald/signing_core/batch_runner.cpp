#include "signing_core/batch_runner.h"

#include "signing_core/xml_signature.h"

namespace brenvald {

void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks) {
    auto stopped = [&hooks](GroupStep step, std::size_t index) {
        return hooks.stop_requested && hooks.stop_requested(step, index);
    };
    std::vector<std::string> ids;
    for (const auto& d : documents) ids.push_back(d.id);
    prepare_batch_signing(ids);

    // The collect calls' results are not looked at: a document that gave
    // nothing fails in its own sign call.
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (stopped(GroupStep::Collect, i)) return;
        const GroupDocument& d = documents[i];
        sign_document(type, d.path, d.output_path, cert_info, BatchPhase::Collect,
                      static_cast<int>(i));
    }

    if (stopped(GroupStep::Execute, 0)) return;
    if (hooks.before_execute) hooks.before_execute();
    execute_batch_signing(cert_info);
    if (hooks.after_execute) hooks.after_execute();

    for (std::size_t i = 0; i < documents.size(); ++i) {
        const GroupDocument& d = documents[i];
        try {
            if (stopped(GroupStep::Sign, i)) return;
            if (hooks.before_sign) hooks.before_sign(i);
            bool ok = sign_document(type, d.path, d.output_path, cert_info, BatchPhase::Sign,
                                    static_cast<int>(i));
            if (hooks.signed_one) hooks.signed_one(i, ok);
        } catch (const std::exception& e) {
            if (!hooks.sign_failed) throw;
            hooks.sign_failed(i, e);
        }
    }
}

}  // namespace brenvald
