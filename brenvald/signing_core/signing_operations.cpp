#include "brenvald/signing_core/signing_operations.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "brenvald/common/file_output.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/xml_names.h"
#include "brenvald/signing_core/xml_signature.h"

namespace fs = std::filesystem;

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

// Logs the operation's failure line and turns the error into the result.
SignResult failed(const char* prefix, const char* where, const std::exception& e) {
    Logger& log = engine_logger();
    log.error(std::string(prefix) + e.what());
    if (DEBUG_MODE.load()) log.error(diagnostic_trace(e, where));
    SignResult r;
    if (auto* ours = dynamic_cast<const Error*>(&e))
        r.error.emplace(*ours);  // with its cause
    else
        r.error.emplace(ErrorCode::General, e.what());
    r.pin_tries_left = pin_tries_left_of(e);
    return r;
}

// A document of a batch whose signer run failed is not read again.
void fail_if_batch_run_failed(const SignOptions& options) {
    if (options.phase != BatchPhase::Sign || !batch_run_failed()) return;
    BatchSignatureCache& cache = _batch_signature_cache;
    auto kept = options.batch_index ? cache.kept_documents.find(*options.batch_index)
                                    : cache.kept_documents.end();
    if (kept != cache.kept_documents.end()) {
        if (kept->second.streamed && kept->second.streamed->output) --cache.kept_outputs;
        cache.kept_documents.erase(kept);  // its begun output with it
    }
    throw_batch_run_failed();
}

// The signed document to extend: what cannot be loaded as one is no signed
// document, unless it could not be read at all.
LoadedSignedXml load_input(const std::string& input_path, BlankText blank_text) {
    try {
        return load_signed_xml(input_path, {Payload::Skip, blank_text});
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(ErrorCode::NotSignedDocument, e.what());
    }
}

// Before anything goes to the card: an output that cannot be written fails
// its document now, not after the key was used. The sign phase of a batch was
// checked in its collect phase.
void check_output_before_signing(const std::string& output_path, const SignOptions& options) {
    if (options.phase != BatchPhase::Sign) check_output_writable(output_path);
}

// What the documents kept between a batch's phases may take together, each
// counted as its base64 and a small tree.
constexpr std::uintmax_t kKeptDocumentsBudget = std::uintmax_t(16) << 20;
constexpr std::uintmax_t kKeptTreeCost = 4096;

struct InputStamp {
    bool known = false;
    std::uintmax_t size = 0;
    fs::file_time_type time;
};
InputStamp stamp_of(const std::string& path) {
    InputStamp s;
    std::error_code size_error, time_error;
    const fs::path p = utf8_path(path);
    s.size = fs::file_size(p, size_error);
    s.time = fs::last_write_time(p, time_error);
    s.known = !size_error && !time_error;
    return s;
}

// The document the collect phase kept for this sign-phase call, when its
// input has not changed since; else nothing, and the call builds it again
// (and finds out whether what it builds is what was collected).
std::optional<KeptDocument> take_kept_document(const std::string& input_path,
                                               const SignOptions& options) {
    if (options.phase != BatchPhase::Sign || !options.batch_index) return std::nullopt;
    BatchSignatureCache& cache = _batch_signature_cache;
    auto found = cache.kept_documents.find(*options.batch_index);
    if (found == cache.kept_documents.end()) return std::nullopt;
    KeptDocument kept = std::move(found->second);
    cache.kept_documents.erase(found);
    if (kept.streamed && kept.streamed->output) --cache.kept_outputs;
    const InputStamp now = stamp_of(input_path);
    if (!now.known || now.size != kept.input_size || now.time != kept.input_time)
        return std::nullopt;
    return kept;
}

// A large PDF stays in its file: read once for its digest and once as it is
// written, never held. A small one is cheaper held; and in debug mode the
// whole document is written out as it is built.
constexpr std::uintmax_t kStreamedPayloadFrom = std::uintmax_t(1) << 20;
// The templates give the SHA-1 content digest; a signature of another digest
// method takes its own of the same element. The payload must then be in the
// tree (streams_its_payload says no for such a signature).
void use_digest_of(KeptDocument& kept, const SignatureAlgorithm& algorithm) {
    if (algorithm.hash == HashAlgorithm::Sha1) return;
    xmlNode* info = find_element_by_id(xmlDocGetRootElement(kept.doc.get()), kept.info_id);
    if (!info) throw Error(ErrorCode::General, "Could not find element with ID " + kept.info_id);
    kept.digest = canonical_digest(info, algorithm.hash);
}

bool streams_its_payload(const std::string& input_path, const SignatureAlgorithm& algorithm) {
    if (DEBUG_MODE.load() || algorithm.hash != HashAlgorithm::Sha1) return false;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(utf8_path(input_path), ec);
    return !ec && size >= kStreamedPayloadFrom;
}

// Such a payload is read once: its output is begun as it is read and hashed,
// and ended with the signature. Kept between a batch's phases each holds a
// file descriptor, as many as a batch of waiting outputs may; beyond those
// the collect phase only hashes and the sign phase reads the file again.
bool begins_output_as_it_reads(const SignOptions& options) {
    const BatchSignatureCache& cache = _batch_signature_cache;
    return options.phase != BatchPhase::Collect || cache.kept_outputs < most_waiting_outputs();
}

XmlTemplate build_pdf_document(const std::string& input_path, const std::string& output_path,
                               const SignOptions& options) {
    if (!streams_its_payload(input_path, options.algorithm))
        return create_xml_template_from_file(input_path);
    if (!begins_output_as_it_reads(options)) return create_streamed_template_from_file(input_path);
    // Before anything is written there: a folder at its name would fail only
    // at the rename, after the card.
    check_output_writable(output_path);
    return create_streamed_template_writing(input_path, output_path);
}

// The certificate's DER octets from its base64 text; nothing when it is none.
std::optional<Bytes> certificate_octets(std::string_view base64) {
    try {
        Bytes der = base64_decode(base64);
        if (!der.empty()) return der;
    } catch (const std::exception&) {
        // not base64: no certificate to compare
    }
    return std::nullopt;
}

// A second signature by the certificate that already signed this content is
// the same signature again (the signature's SignedInfo holds nothing of its
// own), and some verifiers refuse both as a wrapping attempt: refused before
// the card.
void refuse_same_signer_again(xmlNode* root, const std::string& info_id,
                              const CertificateInfo& cert_info) {
    const std::optional<Bytes> ours = certificate_octets(cert_text(cert_info, "certificate"));
    if (!ours) return;
    for (xmlNode* signature : elements_below(root, kDsigNamespace, kSignatureElement)) {
        xmlNode* signed_info = first_below(signature, kDsigNamespace, kSignedInfoElement);
        bool covers_it = false;
        for (xmlNode* reference : child_elements(signed_info, kDsigNamespace, kReferenceElement))
            covers_it = covers_it || attribute_value(reference, "URI") == "#" + info_id;
        if (!covers_it) continue;
        xmlNode* x509 = first_below(signature, kDsigNamespace, kX509CertificateElement);
        if (x509 && certificate_octets(element_text(x509)) == ours)
            throw Error(ErrorCode::SignedBySameCertificate,
                        "This certificate has already signed this content: a parallel signature "
                        "by it would add nothing");
    }
}

// The three paths of a batchable operation: collect (nothing written, null
// returned), sign with the batch's signature, or sign alone.
struct PhaseLines {
    std::string collect, sign, alone;  // an empty line is not logged
};

// In the collect phase the built document is kept for the sign phase when it
// fits the budget: the unfinished signature comes off again, and the tree is
// as it was built.
void keep_for_sign_phase(XmlDocPtr doc, const std::string& info_id, const std::string& digest,
                         const std::optional<StreamedPayload>& streamed,
                         const std::string& input_path, const SignOptions& options) {
    BatchSignatureCache& cache = _batch_signature_cache;
    if (!doc || !cache.active || !options.batch_index) return;
    const InputStamp stamp = stamp_of(input_path);
    // A group of one keeps its document whatever its size: it is held in
    // either case, and building it once halves the work.
    const bool alone_in_group = cache.document_ids.size() == 1;
    const std::uintmax_t cost = (streamed ? 0 : stamp.size / 3 * 4) + kKeptTreeCost;
    if (!stamp.known || (!alone_in_group && cache.kept_bytes + cost > kKeptDocumentsBudget)) return;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* unfinished = root ? xmlGetLastChild(root) : nullptr;
    if (!unfinished || unfinished->type != XML_ELEMENT_NODE ||
        !xmlStrEqual(unfinished->name, BAD_CAST kSignatureElement))
        return;
    xmlUnlinkNode(unfinished);
    xmlFreeNode(unfinished);
    KeptDocument kept;
    kept.doc = std::move(doc);
    kept.info_id = info_id;
    kept.digest = digest;
    kept.input_size = stamp.size;
    kept.input_time = stamp.time;
    kept.streamed = streamed;
    if (streamed && streamed->output) ++cache.kept_outputs;
    cache.kept_bytes += cost;
    cache.kept_documents[*options.batch_index] = std::move(kept);
}

XmlDocPtr sign_in_phase(XmlDocPtr doc, const std::string& info_id, const std::string& digest,
                        const std::optional<StreamedPayload>& streamed,
                        const CertificateInfo& cert_info, const SignOptions& options,
                        const PhaseLines& lines, const std::string& input_path) {
    Logger& log = engine_logger();
    SignatureOptions signature;
    signature.phase = options.phase;
    signature.batch_index = options.batch_index;
    signature.algorithm = options.algorithm;
    switch (options.phase) {
        case BatchPhase::Collect:
            log.info(lines.collect);
            keep_for_sign_phase(
                append_signature(std::move(doc), info_id, cert_info, digest, signature), info_id,
                digest, streamed, input_path, options);
            return nullptr;
        case BatchPhase::Sign:
            log.info(lines.sign);
            return append_signature(std::move(doc), info_id, cert_info, digest, signature);
        case BatchPhase::Alone:
            break;
    }
    if (!lines.alone.empty()) log.info(lines.alone);
    SignatureOptions alone;
    alone.algorithm = options.algorithm;
    return append_signature(std::move(doc), info_id, cert_info, digest, alone);
}

// Checks the output, signs the built document in its phase and writes it;
// false in the collect phase, which writes nothing.
bool sign_and_write(KeptDocument built, const std::string& input_path,
                    const std::string& output_path, const CertificateInfo& cert_info,
                    const SignOptions& options, const PhaseLines& lines) {
    check_output_before_signing(output_path, options);
    XmlDocPtr signed_doc = sign_in_phase(std::move(built.doc), built.info_id, built.digest,
                                         built.streamed, cert_info, options, lines, input_path);
    if (!signed_doc) return false;
    if (built.streamed)
        write_signed_document(signed_doc.get(), output_path, *built.streamed, built.digest);
    else
        write_signed_document(signed_doc.get(), output_path);
    return true;
}

// The flags of the named operations as options: a phase other than "collect" or "sign" is a
// call alone, which still says "(batch mode)" when `batch_mode` is set.
SignOptions options_of(bool batch_mode, std::optional<int> batch_index,
                       const std::string& batch_phase) {
    SignOptions o;
    o.batch_mode = batch_mode;
    o.batch_index = batch_index;
    if (batch_mode && batch_phase == "collect") o.phase = BatchPhase::Collect;
    if (batch_mode && batch_phase == "sign") o.phase = BatchPhase::Sign;
    return o;
}

}  // namespace

SignResult sign_pdf(const std::string& input_path, const std::string& output_path,
                    const CertificateInfo& cert_info, const SignOptions& options) {
    Logger& log = engine_logger();
    try {
        fail_if_batch_run_failed(options);
        std::optional<KeptDocument> t = take_kept_document(input_path, options);
        if (!t) {
            log.info("Creating XML template...");
            XmlTemplate built = build_pdf_document(input_path, output_path, options);
            KeptDocument kept{std::move(built.doc), built.info_id, built.digest, 0, {},
                              std::nullopt};
            kept.streamed = std::move(built.streamed);
            use_digest_of(kept, options.algorithm);
            t = std::move(kept);
        }
        const std::string index = batch_index_text(options.batch_index);
        if (!sign_and_write(std::move(*t), input_path, output_path, cert_info, options,
                            {"Collecting document " + index + " for batch signing",
                             "Signing document " + index + " with batch signature",
                             "Signing XML with XMLDSig..."}))
            return {};
        const bool batch = options.batch_mode || options.phase != BatchPhase::Alone;
        log.info(std::string("XML-wrapped and signed PDF created successfully") +
                 (batch ? "(batch mode)" : ""));
        return {};
    } catch (const std::exception& e) {
        return failed("Error in XMLDSig signing: ", "sign_pdf_with_xmldsig", e);
    }
}

SignResult add_parallel_signature(const std::string& input_path, const std::string& output_path,
                                  const CertificateInfo& cert_info, const SignOptions& options) {
    Logger& log = engine_logger();
    log.info("Adding parallel signature...");
    try {
        fail_if_batch_run_failed(options);
        std::optional<KeptDocument> t = take_kept_document(input_path, options);
        if (!t) {
            XmlDocPtr doc;
            {
                // All text as written: blank text inside a signed element of
                // another producer is part of what its signatures cover.
                LoadedSignedXml loaded = load_input(input_path, BlankText::Keep);
                doc = std::move(loaded.doc);
            }  // only the tree is used
            xmlNode* root = xmlDocGetRootElement(doc.get());
            if (!find_element(root, kFormatNamespace, kSignedObjectElement))
                throw Error(ErrorCode::NotSignedDocument,
                            "No SignedObject element found in the signed document");
            xmlNode* info = find_element(root, kFormatNamespace, kSignedInfoElement);
            if (!info)
                throw Error(ErrorCode::NotSignedDocument,
                            "No SignedInfo element found in the signed document");
            std::string info_id = attribute_value(info, "Id");
            refuse_same_signer_again(root, info_id, cert_info);
            std::string digest = canonical_digest(info, options.algorithm.hash);
            t = KeptDocument{std::move(doc), info_id, digest, 0, {}, std::nullopt};
        }

        const std::string index = batch_index_text(options.batch_index);
        if (!sign_and_write(
                std::move(*t), input_path, output_path, cert_info, options,
                {"Collecting parallel signature document " + index + " for batch signing",
                 "Signing parallel signature document " + index + " with batch signature", ""}))
            return {};
        log.info("Parallel signature added successfully");
        return {};
    } catch (const std::exception& e) {
        return failed("Error adding parallel signature: ", "sign_parallel_signature", e);
    }
}

SignResult add_signature_on_top(const std::string& input_path, const std::string& output_path,
                                const CertificateInfo& cert_info, const SignOptions& options) {
    Logger& log = engine_logger();
    log.info("Adding signature on top of existing signature...");
    try {
        fail_if_batch_run_failed(options);
        BatchSignatureCache& cache = _batch_signature_cache;
        const int index = options.batch_index.value_or(-1);
        // The new document's Ids are random: chosen once per document of a
        // batch, in its collect phase.
        std::pair<std::string, std::string> ids;
        auto kept = cache.generated_ids.find(index);
        if (options.phase == BatchPhase::Sign && kept != cache.generated_ids.end()) {
            ids = kept->second;
        } else {
            ids = {generate_id(), generate_id()};
            if (options.phase == BatchPhase::Collect && cache.active)
                cache.generated_ids[index] = ids;
        }
        std::optional<KeptDocument> t = take_kept_document(input_path, options);
        if (!t) {
            LoadedSignedXml loaded = load_input(input_path, BlankText::Drop);
            loaded.doc.reset();
            XmlTemplate built =
                create_on_top_template(loaded.file_data, input_path, ids.first, ids.second);
            t = KeptDocument{std::move(built.doc), built.info_id, built.digest, 0, {},
                             std::nullopt};
            use_digest_of(*t, options.algorithm);
        }
        const std::string at = batch_index_text(options.batch_index);
        if (!sign_and_write(
                std::move(*t), input_path, output_path, cert_info, options,
                {"Collecting signature on top document " + at + " for batch signing",
                 "Signing signature on top document " + at + " with batch signature", ""}))
            return {};
        log.info("Signature on top of existing signature added successfully");
        return {};
    } catch (const std::exception& e) {
        return failed("Error adding signature on top: ", "sign_on_top_of_signature", e);
    }
}

bool sign_pdf_with_xmldsig(const std::string& input_path, const std::string& output_path,
                           const CertificateInfo& cert_info, bool batch_mode,
                           std::optional<int> batch_index, const std::string& batch_phase) {
    return sign_pdf(input_path, output_path, cert_info,
                    options_of(batch_mode, batch_index, batch_phase))
        .ok();
}

bool sign_parallel_signature(const std::string& input_path, const std::string& output_path,
                             const CertificateInfo& cert_info, bool batch_mode,
                             std::optional<int> batch_index, const std::string& batch_phase) {
    return add_parallel_signature(input_path, output_path, cert_info,
                                  options_of(batch_mode, batch_index, batch_phase))
        .ok();
}

bool sign_on_top_of_signature(const std::string& input_path, const std::string& output_path,
                              const CertificateInfo& cert_info) {
    return add_signature_on_top(input_path, output_path, cert_info).ok();
}

SignResult sign_document(SignatureType type, const std::string& input_path,
                         const std::string& output_path, const CertificateInfo& cert_info,
                         BatchPhase phase, int batch_index,
                         const SignatureAlgorithm& algorithm) {
    SignOptions options;
    options.phase = phase;
    options.algorithm = algorithm;
    if (phase != BatchPhase::Alone) {
        options.batch_mode = true;
        options.batch_index = batch_index;
    }
    switch (type) {
        case SignatureType::Regular:
            return sign_pdf(input_path, output_path, cert_info, options);
        case SignatureType::Parallel:
            return add_parallel_signature(input_path, output_path, cert_info, options);
        case SignatureType::OnTop:
            return add_signature_on_top(input_path, output_path, cert_info, options);
    }
    SignResult r;
    r.error.emplace(ErrorCode::General, "Unknown signature type");
    return r;
}

}  // namespace brenvald
