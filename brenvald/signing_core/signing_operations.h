#pragma once
// The three signing operations: a first signature on a file, a parallel
// signature and a signature on top. Each returns true or false and logs its
// failures; the input file is never changed. Below them is the core that
// also tells why a document failed (a code and the English message).

#include <optional>
#include <string>

#include "brenvald/common/certificate_info.h"
#include "brenvald/common/error.h"
#include "brenvald/signing_core/batch_phase.h"
#include "brenvald/signing_core/signature_algorithm.h"

namespace brenvald {

enum class SignatureType { Regular, Parallel, OnTop };
const char* signature_type_name(SignatureType type);  // "regular", "parallel", "on_top"

// What signing one document ended with. It converts to true when the
// document was signed (or, in the collect phase, collected).
struct SignResult {
    std::optional<Error> error;         // why it failed; none on success
    std::optional<int> pin_tries_left;  // after a wrong PIN, when the card told

    bool ok() const { return !error; }
    operator bool() const { return ok(); }
    ErrorCode code() const { return error ? error->code() : ErrorCode::General; }
    std::string message() const { return error ? error->what() : std::string(); }
};

// How one call takes part in a batch.
struct SignOptions {
    BatchPhase phase = BatchPhase::Alone;
    std::optional<int> batch_index;  // the document's place in its batch
    // Said in the success line ("(batch mode)"); implied by a phase.
    bool batch_mode = false;
    // What the signature is made with; in a batch, the batch's own.
    SignatureAlgorithm algorithm = kRsaSha1;
};

// The operations' core, one per kind. A signature on top takes part in a
// batch too: its collect phase chooses the new document's Ids, which its sign
// phase uses again, so that both build the same octets.
SignResult sign_pdf(const std::string& input_path, const std::string& output_path,
                    const CertificateInfo& cert_info, const SignOptions& options = {});
SignResult add_parallel_signature(const std::string& input_path, const std::string& output_path,
                                  const CertificateInfo& cert_info,
                                  const SignOptions& options = {});
SignResult add_signature_on_top(const std::string& input_path, const std::string& output_path,
                                const CertificateInfo& cert_info, const SignOptions& options = {});

// The operations by their names, with the batch as flags.
bool sign_pdf_with_xmldsig(const std::string& input_path, const std::string& output_path,
                           const CertificateInfo& cert_info, bool batch_mode = false,
                           std::optional<int> batch_index = std::nullopt,
                           const std::string& batch_phase = {});

bool sign_parallel_signature(const std::string& input_path, const std::string& output_path,
                             const CertificateInfo& cert_info, bool batch_mode = false,
                             std::optional<int> batch_index = std::nullopt,
                             const std::string& batch_phase = {});

bool sign_on_top_of_signature(const std::string& input_path, const std::string& output_path,
                              const CertificateInfo& cert_info);

// The operation of the kind, for one document.
SignResult sign_document(SignatureType type, const std::string& input_path,
                         const std::string& output_path, const CertificateInfo& cert_info,
                         BatchPhase phase = BatchPhase::Alone, int batch_index = 0,
                         const SignatureAlgorithm& algorithm = kRsaSha1);

}  // namespace brenvald
