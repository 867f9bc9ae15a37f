#pragma once
// The algorithms a signature is made and checked with, as one value: the
// signature method and the digest method of its references. The engine builds
// the Signature from it, the signing script signs with its hash, and
// verification looks its URIs up here. A new algorithm is a new row of the
// table in signature_algorithm.cpp.

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvald {

// A hash that both a digest method and an RSA signature method can name.
enum class HashAlgorithm { Sha1, Sha256 };

struct SignatureAlgorithm {
    const char* name;              // as the console and the settings name it: "rsa-sha1"
    const char* signature_method;  // SignatureMethod's Algorithm
    const char* digest_method;     // DigestMethod's Algorithm of its reference
    HashAlgorithm hash;            // what the key signs with, and the reference's digest

    bool operator==(const SignatureAlgorithm& o) const { return std::string_view(name) == o.name; }
    bool operator!=(const SignatureAlgorithm& o) const { return !(*this == o); }
};

// The format's own, and the default everywhere.
extern const SignatureAlgorithm kRsaSha1;
extern const SignatureAlgorithm kRsaSha256;

// Every algorithm that signing offers, the default first.
const std::vector<SignatureAlgorithm>& signature_algorithms();
// By its name ("rsa-sha256", any ASCII case); nothing for an unknown name.
std::optional<SignatureAlgorithm> signature_algorithm_named(std::string_view name);
// The names, joined by ", " (for usage texts and refusals).
std::string signature_algorithm_names();

// The hash of a SignatureMethod or a DigestMethod URI that verification
// accepts; nothing for any other.
std::optional<HashAlgorithm> hash_of_signature_method(std::string_view uri);
std::optional<HashAlgorithm> hash_of_digest_method(std::string_view uri);

const EVP_MD* evp_md(HashAlgorithm hash);
// The hash's name in .NET's HashAlgorithmName ("SHA1", "SHA256").
const char* dotnet_hash_name(HashAlgorithm hash);

}  // namespace brenvald
