#pragma once
// ASCII-only case folding: file suffixes, policy words and hexadecimal never
// need more, and the C library's locale must not change the answer.

#include <string>
#include <string_view>

namespace brenvald {

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string s) {
    for (char& c : s) c = ascii_lower(c);
    return s;
}

// True when `text` ends with `suffix`, ignoring ASCII case.
inline bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (ascii_lower(tail[i]) != ascii_lower(suffix[i])) return false;
    return true;
}

}  // namespace brenvald
