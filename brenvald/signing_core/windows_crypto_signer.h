#pragma once
// Signing octets with the selected certificate's key through a generated
// PowerShell script ("DataSigner.ps1"), one key access per run. The script
// and its data files ("data_to_sign.bin", "data_to_sign_{index}.bin") get
// unique forms of these names in the per-user temporary folder
// (unique_file_name) and are removed when the run ends.

#include <functional>
#include <string>
#include <vector>

#include "brenvald/common/certificate_info.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signature_algorithm.h"

namespace brenvald {

inline constexpr const char* kDataSignerScript = "DataSigner.ps1";

// Single mode: the raw RSASSA-PKCS1-v1_5 signature of `data` with `hash`.
Bytes sign_data_with_windows_crypto(const Bytes& data, const CertificateInfo& cert_info,
                                    HashAlgorithm hash = HashAlgorithm::Sha1);

// Batch mode: one signature per item, in order, from one run of the script.
std::vector<Bytes> sign_data_with_windows_crypto(const CertificateInfo& cert_info,
                                                 const std::vector<Bytes>& batch_data,
                                                 HashAlgorithm hash = HashAlgorithm::Sha1);
// The same over items held elsewhere, none of them copied; `items_written`
// is called once they are all in the signer's data files, after which the
// signer no longer reads them.
std::vector<Bytes> sign_data_with_windows_crypto(const CertificateInfo& cert_info,
                                                 const std::vector<const Bytes*>& batch_data,
                                                 HashAlgorithm hash,
                                                 const std::function<void()>& items_written);

// The script text with the file list and thumbprint inserted as literals, and
// the hash named for SignData.
std::string build_data_signer_script(const std::vector<std::string>& file_paths,
                                     const std::string& thumbprint,
                                     HashAlgorithm hash = HashAlgorithm::Sha1);

}  // namespace brenvald
