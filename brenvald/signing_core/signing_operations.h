#pragma once
// The three signing operations: a first signature on a file, a parallel
// signature and a signature on top. Each returns true or false and logs its
// failures; the input file is never changed.

#include <optional>
#include <string>

#include "common/certificate_info.h"

namespace brenvald {

enum class SignatureType { Regular, Parallel, OnTop };
const char* signature_type_name(SignatureType type);  // "regular", "parallel", "on_top"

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

// Where a call stands in the batch protocol: alone, or one of its two phases.
enum class BatchPhase { Alone, Collect, Sign };

// The operation of the kind, for one document. A signature on top is always
// made alone: its collect phase does nothing and returns true, its sign phase
// signs the document by itself.
bool sign_document(SignatureType type, const std::string& input_path,
                   const std::string& output_path, const CertificateInfo& cert_info,
                   BatchPhase phase = BatchPhase::Alone, int batch_index = 0);

}  // namespace brenvald
