#include "signing_core/batch_runner.h"

#include "signing_core/xml_signature.h"

namespace brenvald {

void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks) {
    auto stopped = [&hooks] { return hooks.stop_requested && hooks.stop_requested(); };
    std::vector<std::string> ids;
    for (const auto& d : documents) ids.push_back(d.id);
    prepare_batch_signing(ids);

    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (stopped()) break;
        const GroupDocument& d = documents[i];
        int index = static_cast<int>(i);
        if (type == SignatureType::Regular)
            sign_pdf_with_xmldsig(d.path, d.output_path, cert_info, true, index, "collect");
        else if (type == SignatureType::Parallel)
            sign_parallel_signature(d.path, d.output_path, cert_info, true, index, "collect");
    }
    if (stopped()) return;
    if (hooks.before_execute) hooks.before_execute();
    execute_batch_signing(cert_info);
    if (hooks.after_execute) hooks.after_execute();

    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (stopped()) break;
        if (hooks.before_sign) hooks.before_sign(i);
        const GroupDocument& d = documents[i];
        int index = static_cast<int>(i);
        bool ok = false;
        switch (type) {
            case SignatureType::Regular:
                ok = sign_pdf_with_xmldsig(d.path, d.output_path, cert_info, true, index, "sign");
                break;
            case SignatureType::Parallel:
                ok = sign_parallel_signature(d.path, d.output_path, cert_info, true, index, "sign");
                break;
            case SignatureType::OnTop:
                ok = sign_on_top_of_signature(d.path, d.output_path, cert_info);
                break;
        }
        if (hooks.signed_one) hooks.signed_one(i, ok);
    }
}

}  // namespace brenvald
