/*
 * Appends an XMLDSig signature to a document's root, signing either one document alone or many in
 * a single signer run. A batch goes through prepare_batch_signing, append_signature in the Collect
 * phase for each document, execute_batch_signing, then append_signature in the Sign phase, which
 * rebuilds SignedInfo and takes the matching signature from the shared _batch_signature_cache.
 * Whatever its source, the signature value is verified against the record's certificate before it
 * enters the tree. The finished tree is then written out, given extra namespace declarations as
 * text and parsed again.
 */
#include "brenvald/signing_core/xml_signature.h"

#include <mutex>
#include <stdexcept>
#include <string_view>

#include "brenvald/signing_core/certificate_check.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "brenvald/signing_core/xml_names.h"

namespace brenvald {

// Holds one batch at a time. A signature belongs to the item at the same position in data_items,
// so items must not be reordered or removed between the run and the Sign phase.
BatchSignatureCache _batch_signature_cache;

namespace {

xmlNode* add(xmlNode* parent, xmlNs* ns, const char* name) {
    return xmlNewChild(parent, ns, BAD_CAST name, nullptr);
}
xmlNode* add_with_algorithm(xmlNode* parent, xmlNs* ns, const char* name, const char* algorithm) {
    xmlNode* n = add(parent, ns, name);
    xmlNewProp(n, BAD_CAST "Algorithm", BAD_CAST algorithm);
    return n;
}
void add_text(xmlNode* element, const std::string& text) {
    // xmlNewText takes the text literally and the serialiser escapes it later, so a subject such
    // as "CN=A & B" survives; the content argument of xmlNewChild would read "&" as the start of
    // an entity reference. Empty text adds no node.
    if (!text.empty()) xmlAddChild(element, xmlNewText(BAD_CAST text.c_str()));
}

// What comes back from the signer must be this document's signature, by the
// certificate that goes into its KeyInfo, under a subject that names it: else
// the document would be written, and reported signed, although no verifier
// accepts it.
// The record is checked and its certificate decoded once for a run of
// documents signed with it, not once per document.
void check_signature_value(const std::string& canonical, const Bytes& value,
                           const CertificateInfo& cert_info, HashAlgorithm hash) {
    struct Checked {
        std::string certificate, thumbprint, subject;
        X509Ptr cert;
    };
    static std::mutex mutex;
    static Checked last;
    // Held until the function returns, because the verification at the end still uses the
    // certificate kept in last.
    std::lock_guard<std::mutex> lock(mutex);
    const std::string certificate = cert_text(cert_info, "certificate");
    const std::string thumbprint = cert_text(cert_info, "thumbprint");
    const std::string subject = cert_text(cert_info, "subject");
    // A change in any of the three texts means another record, which is checked and decoded
    // afresh; a null cert means that nothing is kept yet or that the last attempt failed.
    if (!last.cert || last.certificate != certificate || last.thumbprint != thumbprint ||
        last.subject != subject) {
        // Emptied first, so that a record refused below leaves nothing behind and is checked again
        // on the next call.
        last.cert.reset();
        try {
            check_certificate_record(cert_info);
        } catch (const std::exception& e) {
            throw Error(ErrorCode::CertificateRecordInvalid, e.what());
        }
        // Outside the try, so a decoding failure keeps its own error instead of becoming
        // CertificateRecordInvalid.
        last.cert = decode_certificate(certificate);
        last.certificate = certificate;
        last.thumbprint = thumbprint;
        last.subject = subject;
    }
    if (!rsa_signature_verifies(last.cert.get(), canonical, value, hash))
        throw Error(ErrorCode::SignerFailed,
                    "The signature made for this document does not verify with the certificate "
                    "of the record; nothing was written");
}
}  // namespace

void prepare_batch_signing(const std::vector<std::string>& document_ids,
                           const SignatureAlgorithm& algorithm) {
    // Replaces the whole cache: items, signatures, lookup index and any run error of an earlier
    // batch are gone, so this must come before the first Collect.
    _batch_signature_cache = BatchSignatureCache{};
    _batch_signature_cache.active = true;
    _batch_signature_cache.document_ids = document_ids;
    _batch_signature_cache.algorithm = algorithm;
    engine_logger().debug("Prepared for batch signing");
}

// Clears the kept documents together with their two counters, which must stay in step; collected
// items and signatures are untouched, so the Sign phase can still go on.
void drop_kept_documents() {
    BatchSignatureCache& cache = _batch_signature_cache;
    cache.kept_documents.clear();
    cache.kept_bytes = 0;
    cache.kept_outputs = 0;
}

bool execute_batch_signing(const CertificateInfo& cert_info) {
    Logger& log = engine_logger();
    BatchSignatureCache& cache = _batch_signature_cache;
    // Set even when there is nothing to sign: a later Sign phase then fails in batch_signature_for
    // instead of quietly signing each document alone.
    if (cache.active) cache.executed = true;
    if (!cache.active || cache.data_items.empty()) {
        log.warning("No batch data available for signing");
        return false;
    }
    try {
        log.info("Executing batch signing for " + std::to_string(cache.data_items.size()) +
                 " items");
        // Pointers into the cache, not copies, so data_items must not grow or shrink while the
        // signer runs.
        std::vector<const Bytes*> items;
        items.reserve(cache.data_items.size());
        for (const auto& item : cache.data_items) items.push_back(&item.second);
        // Once in the signer's files the octets are needed only to be compared.
        auto keep_only_digests = [&] {
            // Overwrites the very octets that items points to, so the signer may call this only
            // when it no longer reads them. The digest serves the comparison in append_signature
            // and is not what gets signed.
            for (auto& item : cache.data_items) item.second = sha1(as_text(item.second));
            cache.items_digested = true;
        };
        std::vector<Bytes> signatures = sign_data_with_windows_crypto(
            cert_info, items, cache.algorithm.hash, keep_only_digests);
        log.info("Successfully signed " + std::to_string(signatures.size()) + " items in batch");
        cache.signatures = std::move(signatures);
        return true;
    } catch (const std::exception& e) {
        log.error(std::string("Error executing batch signing: ") + e.what());
        // Kept so that each later document of the batch can be refused with the same code and PIN
        // count without starting the signer again.
        cache.run_error.emplace(error_code_of(e), e.what(), pin_tries_left_of(e));
        return false;
    }
}

bool batch_run_failed() {
    const BatchSignatureCache& cache = _batch_signature_cache;
    // Signatures outweigh a recorded error: the run counts as failed only if it left none.
    return cache.active && cache.executed && cache.run_error &&
           !(cache.signatures && !cache.signatures->empty());
}

void throw_batch_run_failed() {
    const BatchSignatureCache& cache = _batch_signature_cache;
    // Wraps the stored error: code and PIN tries are carried over, the message becomes the batch
    // one, and the original travels along as the cause. Without a stored error only the general
    // batch failure is left to report.
    if (cache.run_error)
        throw SignerError(cache.run_error->code(), kBatchRunFailed,
                          cache.run_error->pin_tries_left(),
                          std::make_shared<const SignerError>(*cache.run_error));
    throw Error(ErrorCode::BatchFailed, kBatchRunFailed);
}

void fail_batch_without_signer(const Error& failure) {
    BatchSignatureCache& cache = _batch_signature_cache;
    if (!cache.active) return;
    // Puts the cache in the same state as a failed signer run, so batch_signature_for throws for
    // the documents that follow. The signatures must go too, since it looks at them before the
    // error.
    cache.executed = true;
    cache.signatures.reset();
    cache.run_error.emplace(failure.code(), failure.what(), pin_tries_left_of(failure));
}

// Has three outcomes: a position in the cache's signatures, nullopt when the caller should sign
// this document by itself (no index given, or no batch run yet), or an exception when the run
// failed or holds no signature for the index.
std::optional<std::size_t> batch_signature_for(std::optional<int> batch_index) {
    BatchSignatureCache& cache = _batch_signature_cache;
    if (cache.signatures && !cache.signatures->empty()) {
        if (!batch_index) return std::nullopt;
        // Items collected since the last look join the index; the first
        // item of an index is the one that counts.
        for (std::size_t k = cache.indexed_items; k < cache.data_items.size(); ++k)
            cache.position_of.emplace(cache.data_items[k].first, k);
        cache.indexed_items = cache.data_items.size();
        auto found = cache.position_of.find(*batch_index);
        // An item collected after the run has a position but no signature, and falls through to
        // the out-of-range error.
        if (found != cache.position_of.end() && found->second < cache.signatures->size())
            return found->second;
    } else {
        if (!cache.active || !cache.executed) return std::nullopt;
        // A failed run was logged once with its own message; a document that
        // went on alone would ask for the PIN again, and so would every other.
        if (cache.run_error) throw_batch_run_failed();
    }
    std::string msg = "Batch index " + batch_index_text(batch_index) + " is out of range";
    engine_logger().error(msg);
    throw Error(ErrorCode::General, msg);
}

// The returned octets are used for everything that follows: they are signed or collected, compared
// with the collected item, and verified against the certificate.
std::string canonicalize_signed_info_exactly(xmlNode* signed_info) {
    std::string canonical = canonicalize_element(signed_info);
    if (save_debug_file("canonical_to_sign.bin", canonical))
        engine_logger().debug("Saved canonicalized SignedInfo to canonical_to_sign.bin");
    return canonical;
}

// Inserts an empty default namespace declaration into the start tags of four prefixed elements and
// returns how many it added. It works on plain text, so it relies on the serialiser's exact
// spelling. The Signature built in this code uses no prefix and is not matched.
std::size_t apply_namespace_fixup(std::string& octets) {
    struct Row {
        const char* match;      // after "<" and the prefix
        std::size_t insert_at;  // offset within `match`
    };
    // The last character of each match is part of the test: ":Transform " cannot hit "Transforms",
    // and ":Transforms>" hits only a tag without attributes. insert_at points just before that
    // character, so "<p:Transforms>" becomes "<p:Transforms xmlns="">".
    const Row rows[] = {
        {":Transforms>", 11}, {":Transform ", 10}, {":DigestMethod ", 13}, {":DigestValue>", 12}};
    const std::string open = std::string("<") + kFormatPrefix;
    const std::string decl = " xmlns=\"\"";
    std::size_t count = 0;
    for (const Row& row : rows) {
        const std::string needle = open + row.match;
        std::size_t pos = octets.find(needle);
        if (pos == std::string::npos) continue;  // the common case: no copy at all
        std::string out;
        out.reserve(octets.size() + 64);
        std::size_t from = 0;
        while (pos != std::string::npos) {
            // With a one-letter prefix, open has 2 characters; a ":Transforms>" match at 100 gives
            // 100 + 2 + 11 = 113, the place of the ">".
            std::size_t at = pos + open.size() + row.insert_at;
            // A tag fixed up before (a document signed in parallel again)
            // declares it already; a second declaration is no XML. The
            // serialiser escapes ">" in attribute values, so the tag ends at
            // the first one.
            std::size_t tag_end = octets.find('>', at);
            std::string_view tag = std::string_view(octets).substr(
                at, tag_end == std::string::npos ? std::string::npos : tag_end - at);
            if (tag.find(" xmlns=") == std::string_view::npos) {
                // Copies what lies between the last insertion and this one. A tag that is skipped
                // leaves from unchanged, so its text goes along with the next copy or the tail.
                out.append(octets, from, at - from);
                out += decl;
                from = at;
                ++count;
            }
            pos = octets.find(needle, pos + needle.size());
        }
        out.append(octets, from, std::string::npos);
        // The next row searches the text with this row's insertions already in it.
        octets.swap(out);
    }
    return count;
}

XmlDocPtr sign_xml_with_xmldsig(XmlDocPtr xml_doc, const std::string& info_id,
                                const CertificateInfo& cert_info,
                                const std::string& calculated_digest, bool batch_mode,
                                std::optional<int> batch_index, bool collect_only) {
    SignatureOptions options;
    // collect_only counts only in batch mode; without it the document is signed alone.
    options.phase = !batch_mode ? BatchPhase::Alone
                    : collect_only ? BatchPhase::Collect
                                   : BatchPhase::Sign;
    options.batch_index = batch_index;
    return append_signature(std::move(xml_doc), info_id, cert_info, calculated_digest, options);
}

// Takes over the document and returns a tree to use in its place. In the Collect phase that is the
// same tree with a Signature that still lacks its value; otherwise it is a newly parsed one. If
// anything throws, the document passed in is lost.
XmlDocPtr append_signature(XmlDocPtr xml_doc, const std::string& info_id,
                           const CertificateInfo& cert_info, const std::string& calculated_digest,
                           const SignatureOptions& options) {
    Logger& log = engine_logger();
    const bool batch_mode = options.phase != BatchPhase::Alone;
    const std::optional<int> batch_index = options.batch_index;
    const SignatureAlgorithm& algorithm = options.algorithm;
    BatchSignatureCache& cache = _batch_signature_cache;
    // One signer run signs every item of a batch with one hash.
    if (batch_mode && cache.active && cache.algorithm != algorithm)
        throw Error(ErrorCode::General, std::string("A ") + algorithm.name +
                                            " signature cannot join a batch prepared for " +
                                            cache.algorithm.name);
    std::string intro = "Creating XMLDSig signature for element with ID " + info_id;
    if (batch_mode) intro += " (batch mode, index " + batch_index_text(batch_index) + ")";
    log.debug(intro);

    xmlNode* root = xmlDocGetRootElement(xml_doc.get());
    // Looked up before the tree is touched: the Reference built below would otherwise point at
    // nothing.
    if (!root || !find_element_by_id(root, info_id)) {
        std::string msg = "Could not find element with ID " + info_id;
        log.error(msg);
        throw Error(ErrorCode::NotSignedDocument, msg);
    }

    // The Id sits on Signature, outside SignedInfo, so a new one in the Sign phase does not alter
    // the octets collected earlier.
    std::string sig_id = generate_id();
    log.debug("Creating Signature element with ID " + sig_id);

    // With a null namespace xmlNewChild lets the child inherit the root's, so xmlSetNs has to
    // replace it. The declaration has no prefix, which makes it the default namespace for
    // everything inside Signature.
    xmlNode* signature = xmlNewChild(root, nullptr, BAD_CAST kSignatureElement, nullptr);
    xmlNs* ds = xmlNewNs(signature, BAD_CAST kDsigNamespace, nullptr);
    xmlSetNs(signature, ds);
    xmlNewProp(signature, BAD_CAST "Id", BAD_CAST sig_id.c_str());
    xmlNode* signed_info = add(signature, ds, kSignedInfoElement);
    add_with_algorithm(signed_info, ds, kCanonicalizationMethodElement, kC14nAlgorithm);
    add_with_algorithm(signed_info, ds, kSignatureMethodElement, algorithm.signature_method);
    xmlNode* reference = add(signed_info, ds, kReferenceElement);
    // The cast applies to the result of c_str(); the temporary string lives to the end of the
    // statement, and xmlNewProp copies it.
    xmlNewProp(reference, BAD_CAST "URI", BAD_CAST("#" + info_id).c_str());
    xmlNode* transforms = add(reference, ds, kTransformsElement);
    add_with_algorithm(transforms, ds, kTransformElement, kEnvelopedAlgorithm);
    add_with_algorithm(reference, ds, kDigestMethodElement, algorithm.digest_method);
    add_text(add(reference, ds, kDigestValueElement), calculated_digest);

    // SignedInfo must be complete by now: a later change to it would not be covered by the
    // signature.
    std::string canonical = canonicalize_signed_info_exactly(signed_info);
    if (batch_mode) {
        save_debug_file("ds_signed_info_to_sign_batch" + batch_index_text(batch_index) + ".bin",
                        canonical);
    } else {
        save_debug_file("ds_signed_info_to_sign.bin", canonical);
    }

    if (options.phase == BatchPhase::Collect) {
        if (cache.active) {
            // An item without an index is stored under -1 and still signed, but a document without
            // an index does not look it up: batch_signature_for gives nullopt for it.
            cache.data_items.emplace_back(batch_index.value_or(-1), to_bytes(canonical));
            log.debug("Collected data for batch signing (index " + batch_index_text(batch_index) +
                      ")");
        }
        return xml_doc;
    }

    Bytes signature_value;
    std::optional<std::size_t> position =
        batch_mode ? batch_signature_for(batch_index) : std::nullopt;
    // A position comes back only for an index that is set, so *batch_index may be read in this
    // branch.
    if (position) {
        // A file that changed since its collection would get a signature over
        // other octets: a broken document, written as if it were signed.
        const Bytes& collected = cache.data_items[*position].second;
        // The item holds either the full octets or, once keep_only_digests has run, their SHA-1;
        // items_digested tells which form to compare.
        if (cache.items_digested ? collected != sha1(canonical) : as_text(collected) != canonical) {
            std::string msg = "Document changed after it was collected for batch index " +
                              std::to_string(*batch_index);
            log.error(msg);
            throw Error(ErrorCode::DocumentChanged, msg);
        }
        log.debug("Using cached batch signature for index " + std::to_string(*batch_index));
        signature_value = (*cache.signatures)[*position];
    } else {
        log.debug("Signing canonicalized SignedInfo data");
        signature_value =
            sign_data_with_windows_crypto(to_bytes(canonical), cert_info, algorithm.hash);
    }

    std::string subject = cert_text(cert_info, "subject");
    std::string certificate = cert_text(cert_info, "certificate");
    check_xml_text(subject, ErrorCode::CertificateRecordInvalid);
    check_xml_text(certificate, ErrorCode::CertificateRecordInvalid);
    // Applies to cached and fresh signatures alike, and comes before the value and certificate are
    // added to the tree.
    check_signature_value(canonical, signature_value, cert_info, algorithm.hash);

    // XMLDSig fixes the order of the children: SignedInfo, SignatureValue, KeyInfo.
    add_text(add(signature, ds, kSignatureValueElement), base64_encode(signature_value));
    xmlNode* key_info = add(signature, ds, kKeyInfoElement);
    xmlNode* x509 = add(key_info, ds, kX509DataElement);
    add_text(add(x509, ds, kX509SubjectNameElement), subject);
    add_text(add(x509, ds, kX509CertificateElement), certificate);

    log.debug("Performing namespace manipulation");
    XmlDocPtr fixed;
    std::string failed_octets;
    try {
        // The document is given away here, so root, signature, ds and the other node pointers must
        // not be used afterwards.
        fixed = reparse_with_fixup(
            std::move(xml_doc), [](std::string& octets) { apply_namespace_fixup(octets); },
            &failed_octets);
    } catch (const std::exception& e) {
        // Empty means the failure came before the final parse, so there is no text to log or save.
        if (failed_octets.empty()) throw;
        log.error(std::string("Error parsing modified XML: ") + e.what());
        log.debug("XML string length: " + std::to_string(failed_octets.size()));
        if (save_debug_file("problematic_xml.xml", failed_octets))
            log.error("Saved problematic XML to problematic_xml.xml");
        throw;
    }
    if (DEBUG_MODE.load()) {
        std::string name = batch_mode
                               ? "full_signed_xml_batch" + batch_index_text(batch_index) + ".xml"
                               : std::string("full_signed_xml.xml");
        // Written from the reparsed tree, so the inserted declarations show. Indenting is for this
        // debug copy only: added white space in the returned document could change what was
        // digested.
        std::string pretty =
            serialize_element(xmlDocGetRootElement(fixed.get()), XmlEncoding::Ascii, true);
        if (save_debug_file(name, pretty, false)) log.debug("Saved complete signed XML to " + name);
    }
    return fixed;
}

}  // namespace brenvald
