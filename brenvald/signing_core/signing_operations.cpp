#include "signing_core/signing_operations.h"

#include <stdexcept>

#include "common/file_output.h"
#include "common/logging.h"
#include "signing_core/signed_format.h"
#include "signing_core/xml_signature.h"

namespace brenvald {

const char* signature_type_name(SignatureType type) {
    switch (type) {
        case SignatureType::Parallel:
            return "parallel";
        case SignatureType::OnTop:
            return "on_top";
        default:
            return "regular";
    }
}

namespace {

std::string index_text(std::optional<int> batch_index) {
    return batch_index ? std::to_string(*batch_index) : std::string("None");
}

void log_failure(const char* prefix, const char* where, const std::exception& e) {
    Logger& log = engine_logger();
    log.error(std::string(prefix) + e.what());
    if (DEBUG_MODE.load()) log.error(diagnostic_trace(e, where));
}

// A document of a batch whose signer run failed is not read again.
void fail_if_batch_run_failed(bool batch_mode, const std::string& batch_phase) {
    if (batch_mode && batch_phase == "sign" && batch_run_failed())
        throw std::runtime_error(kBatchRunFailed);
}

// The three paths of a batchable operation: collect (nothing written, null
// returned), sign with the batch's signature, or sign alone.
struct PhaseLines {
    std::string collect, sign, alone;  // an empty line is not logged
};

XmlDocPtr sign_in_phase(XmlDocPtr doc, const std::string& info_id, const std::string& digest,
                        const CertificateInfo& cert_info, bool batch_mode,
                        std::optional<int> batch_index, const std::string& batch_phase,
                        const PhaseLines& lines) {
    Logger& log = engine_logger();
    if (batch_mode && batch_phase == "collect") {
        log.info(lines.collect);
        sign_xml_with_xmldsig(std::move(doc), info_id, cert_info, digest, true, batch_index, true);
        return nullptr;
    }
    if (batch_mode && batch_phase == "sign") {
        log.info(lines.sign);
        return sign_xml_with_xmldsig(std::move(doc), info_id, cert_info, digest, true, batch_index,
                                     false);
    }
    if (!lines.alone.empty()) log.info(lines.alone);
    return sign_xml_with_xmldsig(std::move(doc), info_id, cert_info, digest);
}

}  // namespace

bool sign_pdf_with_xmldsig(const std::string& input_path, const std::string& output_path,
                           const CertificateInfo& cert_info, bool batch_mode,
                           std::optional<int> batch_index, const std::string& batch_phase) {
    Logger& log = engine_logger();
    try {
        fail_if_batch_run_failed(batch_mode, batch_phase);
        XmlTemplate t;
        {
            Bytes pdf_data = read_file(input_path);
            log.info("Creating XML template...");
            t = create_xml_template(pdf_data, input_path);
        }  // the input's octets are not needed once encoded
        const std::string index = index_text(batch_index);
        XmlDocPtr signed_doc = sign_in_phase(
            std::move(t.doc), t.info_id, t.digest, cert_info, batch_mode, batch_index, batch_phase,
            {"Collecting document " + index + " for batch signing",
             "Signing document " + index + " with batch signature", "Signing XML with XMLDSig..."});
        if (!signed_doc) return true;
        write_signed_document(signed_doc.get(), output_path);
        log.info(std::string("XML-wrapped and signed PDF created successfully") +
                 (batch_mode ? "(batch mode)" : ""));
        return true;
    } catch (const std::exception& e) {
        log_failure("Error in XMLDSig signing: ", "sign_pdf_with_xmldsig", e);
        return false;
    }
}

bool sign_parallel_signature(const std::string& input_path, const std::string& output_path,
                             const CertificateInfo& cert_info, bool batch_mode,
                             std::optional<int> batch_index, const std::string& batch_phase) {
    Logger& log = engine_logger();
    log.info("Adding parallel signature...");
    try {
        fail_if_batch_run_failed(batch_mode, batch_phase);
        XmlDocPtr doc;
        {
            // All text as written: blank text inside a signed element of
            // another producer is part of what its signatures cover.
            LoadedSignedXml loaded = load_existing_signed_xml(input_path, false, true);
            doc = std::move(loaded.doc);
        }  // only the tree is used
        xmlNode* root = xmlDocGetRootElement(doc.get());
        if (!find_element(root, kFormatNamespace, "SignedObject"))
            throw std::runtime_error("No SignedObject element found in the signed document");
        xmlNode* info = find_element(root, kFormatNamespace, "SignedInfo");
        if (!info) throw std::runtime_error("No SignedInfo element found in the signed document");
        std::string info_id = attribute_value(info, "Id");
        std::string digest = canonical_digest(info);

        const std::string index = index_text(batch_index);
        XmlDocPtr signed_doc = sign_in_phase(
            std::move(doc), info_id, digest, cert_info, batch_mode, batch_index, batch_phase,
            {"Collecting parallel signature document " + index + " for batch signing",
             "Signing parallel signature document " + index + " with batch signature", ""});
        if (!signed_doc) return true;
        write_signed_document(signed_doc.get(), output_path);
        log.info("Parallel signature added successfully");
        return true;
    } catch (const std::exception& e) {
        log_failure("Error adding parallel signature: ", "sign_parallel_signature", e);
        return false;
    }
}

bool sign_on_top_of_signature(const std::string& input_path, const std::string& output_path,
                              const CertificateInfo& cert_info) {
    Logger& log = engine_logger();
    log.info("Adding signature on top of existing signature...");
    try {
        XmlTemplate t;
        {
            LoadedSignedXml loaded = load_existing_signed_xml(input_path, false);
            loaded.doc.reset();
            t = create_on_top_template(loaded.file_data, input_path);
        }
        XmlDocPtr signed_doc =
            sign_xml_with_xmldsig(std::move(t.doc), t.info_id, cert_info, t.digest);
        write_signed_document(signed_doc.get(), output_path);
        log.info("Signature on top of existing signature added successfully");
        return true;
    } catch (const std::exception& e) {
        log_failure("Error adding signature on top: ", "sign_on_top_of_signature", e);
        return false;
    }
}

bool sign_document(SignatureType type, const std::string& input_path,
                   const std::string& output_path, const CertificateInfo& cert_info,
                   BatchPhase phase, int batch_index) {
    const bool batch = phase != BatchPhase::Alone;
    const std::string batch_phase = phase == BatchPhase::Collect ? "collect"
                                    : phase == BatchPhase::Sign  ? "sign"
                                                                 : "";
    std::optional<int> index = batch ? std::optional<int>(batch_index) : std::nullopt;
    switch (type) {
        case SignatureType::Regular:
            return sign_pdf_with_xmldsig(input_path, output_path, cert_info, batch, index,
                                         batch_phase);
        case SignatureType::Parallel:
            return sign_parallel_signature(input_path, output_path, cert_info, batch, index,
                                           batch_phase);
        case SignatureType::OnTop:
            if (phase == BatchPhase::Collect) return true;
            return sign_on_top_of_signature(input_path, output_path, cert_info);
    }
    return false;
}

}  // namespace brenvald
