/*
 * Keeps the algorithms in one table, which the lookups by name and by URI walk from the top until
 * a row matches, giving nothing when none does; evp_md and dotnet_hash_name then turn the row's
 * hash into what OpenSSL and .NET take.
 */
#include "brenvald/signing_core/signature_algorithm.h"

#include "brenvald/common/text.h"
#include "brenvald/signing_core/xml_names.h"

namespace brenvald {

const SignatureAlgorithm kRsaSha1{"rsa-sha1", kRsaSha1Algorithm, kSha1Algorithm,
                                  HashAlgorithm::Sha1};
const SignatureAlgorithm kRsaSha256{"rsa-sha256", kRsaSha256Algorithm, kSha256Algorithm,
                                    HashAlgorithm::Sha256};

const std::vector<SignatureAlgorithm>& signature_algorithms() {
    // Built at the first call and kept for good, so the reference a caller gets stays valid.
    static const std::vector<SignatureAlgorithm> all = {kRsaSha1, kRsaSha256};
    return all;
}

std::optional<SignatureAlgorithm> signature_algorithm_named(std::string_view name) {
    for (const SignatureAlgorithm& a : signature_algorithms())
        if (equal_ignoring_ascii_case(name, a.name)) return a;
    return std::nullopt;
}

std::string signature_algorithm_names() {
    std::string out;
    for (const SignatureAlgorithm& a : signature_algorithms()) {
        if (!out.empty()) out += ", ";
        out += a.name;
    }
    return out;
}

std::optional<HashAlgorithm> hash_of_signature_method(std::string_view uri) {
    for (const SignatureAlgorithm& a : signature_algorithms())
        if (uri == a.signature_method) return a.hash;
    return std::nullopt;
}

std::optional<HashAlgorithm> hash_of_digest_method(std::string_view uri) {
    for (const SignatureAlgorithm& a : signature_algorithms())
        if (uri == a.digest_method) return a.hash;
    return std::nullopt;
}

// Whatever is not Sha256 becomes SHA-1, here and in dotnet_hash_name, so a new hash needs a branch
// in both.
const EVP_MD* evp_md(HashAlgorithm hash) {
    return hash == HashAlgorithm::Sha256 ? EVP_sha256() : EVP_sha1();
}

const char* dotnet_hash_name(HashAlgorithm hash) {
    return hash == HashAlgorithm::Sha256 ? "SHA256" : "SHA1";
}

}  // namespace brenvald
