#pragma once
// Appending one enveloped XML-DSig signature to a signed document, and the
// batch cache that lets a group of documents share one run of the signer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brenvald/common/certificate_info.h"
#include "brenvald/signing_core/batch_phase.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signature_algorithm.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/signer_error.h"
#include "brenvald/signing_core/xml_document.h"

namespace brenvald {

// A document built in its collect phase and kept for its sign phase, so that
// a batch reads and builds it once; with its input's size and time then.
struct KeptDocument {
    XmlDocPtr doc;
    std::string info_id, digest;
    std::uintmax_t input_size = 0;
    std::filesystem::file_time_type input_time;
    std::optional<StreamedPayload> streamed;  // a payload left in its file
};

struct BatchSignatureCache {
    bool active = false;
    // Canonical SignedInfo octets in collection order, each with its batch
    // index; once they are in the signer run's data files, only their SHA-1
    // (the sign phase compares what it builds with what was signed), so that
    // a large batch does not hold every SignedInfo to its end.
    std::vector<std::pair<int, Bytes>> data_items;
    bool items_digested = false;
    // Entry k signs item k; absent until a batch run succeeds.
    std::optional<std::vector<Bytes>> signatures;
    std::vector<std::string> document_ids;
    // What every signature of the batch is made with: its items are signed
    // with this hash in the one signer run.
    SignatureAlgorithm algorithm = kRsaSha1;
    // Set once the batch's signer run has been tried, with its failure when it
    // failed. After that no document of the batch reaches the key on its own.
    bool executed = false;
    std::optional<SignerError> run_error;
    // The Ids that a document with a signature on top was given in its
    // collect phase (object, then SignedInfo), so that its sign phase builds
    // the same octets; by batch index.
    std::unordered_map<int, std::pair<std::string, std::string>> generated_ids;
    // Batch index to its first position in data_items, for the first
    // `indexed_items` of them: a sign-phase call finds its signature at once.
    std::unordered_map<int, std::size_t> position_of;
    std::size_t indexed_items = 0;
    // Documents kept between the phases, by batch index, and what they take
    // (bounded, so that a batch of large files is built twice rather than held).
    std::unordered_map<int, KeptDocument> kept_documents;
    std::uintmax_t kept_bytes = 0;
    std::size_t kept_outputs = 0;  // of those, begun outputs (each holds a descriptor)
};

// One record for the whole process; one batch at a time, from one thread.
extern BatchSignatureCache _batch_signature_cache;

void prepare_batch_signing(const std::vector<std::string>& document_ids = {},
                           const SignatureAlgorithm& algorithm = kRsaSha1);
bool execute_batch_signing(const CertificateInfo& cert_info);
// Drops the documents the batch kept between its phases (and the outputs
// they began).
void drop_kept_documents();

// Where the batch's signature for the document collected under `batch_index`
// stands in the cache, for a sign-phase call; nothing when there is no batch
// run to take it from (none was prepared and tried) and the document is signed
// alone. Raises when the run was tried and has no signature for it: one run,
// one PIN prompt, whatever happens.
std::optional<std::size_t> batch_signature_for(std::optional<int> batch_index);

// What a sign-phase call of a batch whose signer run failed ends with, under
// the run's code (a wrong PIN stays a wrong PIN for every document) and with
// the run's failure as its cause, which says what happened.
inline constexpr const char* kBatchRunFailed = "Not signed: the batch signing failed";
// True when the prepared batch's signer run was tried and failed, so that its
// sign-phase calls can stop before reading their documents.
bool batch_run_failed();
// Raises the failure above, with the code of the batch run's failure.
[[noreturn]] void throw_batch_run_failed();
// Marks the prepared batch as tried and failed with `failure` without running
// the signer: a card that refused earlier in the run is not asked again.
void fail_batch_without_signer(const Error& failure);

// Appends a Signature to the document's root that references the element whose
// Id is `info_id`. In the collect phase (`batch_mode` and `collect_only`) the
// same document comes back with an unfinished signature and its canonical
// SignedInfo in the cache; otherwise a new document, read back from the
// fixed-up serialisation. Raises on failure.
struct SignatureOptions {
    BatchPhase phase = BatchPhase::Alone;
    std::optional<int> batch_index;  // the document's place in its batch
    // The SignatureMethod and DigestMethod written, and the hash the key
    // signs with; `calculated_digest` must be of this digest method. In a
    // batch, the one the batch was prepared with.
    SignatureAlgorithm algorithm = kRsaSha1;
};
XmlDocPtr append_signature(XmlDocPtr xml_doc, const std::string& info_id,
                           const CertificateInfo& cert_info, const std::string& calculated_digest,
                           const SignatureOptions& options = {});
// The same with the batch given as flags: not `batch_mode` is Alone,
// `collect_only` Collect, else Sign.
XmlDocPtr sign_xml_with_xmldsig(XmlDocPtr xml_doc, const std::string& info_id,
                                const CertificateInfo& cert_info,
                                const std::string& calculated_digest, bool batch_mode = false,
                                std::optional<int> batch_index = std::nullopt,
                                bool collect_only = false);

// Canonical XML 1.0 of a signature's SignedInfo as a document subset.
std::string canonicalize_signed_info_exactly(xmlNode* signed_info);

// Inserts an empty default-namespace declaration into prefixed Transforms,
// Transform, DigestMethod and DigestValue start tags; returns the count.
std::size_t apply_namespace_fixup(std::string& octets);

}  // namespace brenvald
