#pragma once
// The record of the selected certificate, as the selection script writes it.
// Every key may be absent; the record is passed on whole and unchanged.

#include <nlohmann/json.hpp>
#include <string>

namespace brenvald {

using CertificateInfo = nlohmann::ordered_json;

// A text field, or `fallback` when it is absent or not text.
inline std::string cert_text(const CertificateInfo& info, const char* key,
                             const std::string& fallback = {}) {
    if (!info.is_object()) return fallback;
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

}  // namespace brenvald
