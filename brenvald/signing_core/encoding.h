#pragma once
// Byte buffers and the base64 and text helpers that the engine shares.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvald/common/files.h"

namespace brenvald {

using Bytes = std::vector<std::uint8_t>;

inline std::string_view as_text(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes to_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Standard alphabet, "=" padding, one unbroken line.
inline std::size_t base64_encoded_size(std::size_t size) {
    return 4 * ((size + 2) / 3);
}
void base64_encode_into(const std::uint8_t* data, std::size_t size, char* out);
std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& b) {
    return base64_encode(b.data(), b.size());
}
inline std::string base64_encode(std::string_view s) {
    return base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Characters outside the alphabet (line breaks, spaces) are passed over; wrong
// padding raises an Error (DocumentMalformed).
Bytes base64_decode(std::string_view text);
// The same checks without keeping the octets; returns how many there are.
std::size_t base64_check(std::string_view text);
// The checks of base64_check on a text that comes in pieces.
class Base64Check {
  public:
    void feed(std::string_view piece);
    // How many octets the whole text holds; raises as base64_check does.
    std::size_t finish() const;

  private:
    std::size_t count_ = 0;  // data characters
    std::size_t padding_ = 0;
    bool failed_ = false;  // a data character after padding
};

// base64_decode for a text that comes in pieces: what each piece completes
// goes to `out` at once, so the decoded octets are never held whole.
class Base64Decoder {
  public:
    using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
    explicit Base64Decoder(Sink out) : out_(std::move(out)) {}
    // Raises as base64_decode does, for a data character after the padding.
    void feed(std::string_view piece);
    // The last group; raises as base64_decode does.
    void finish();

  private:
    Sink out_;
    std::string pending_;  // not yet decoded: an unfinished group, or the padding on
    Bytes buffer_;
};

Bytes sha1(std::string_view data);

std::string to_upper_hex(const std::uint8_t* data, std::size_t size);

// Version-4 UUID based Id: "il-" and 36 lower-case characters.
std::string generate_id();

bool is_valid_utf8(std::string_view s);
// The text with every octet that is not part of valid UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Engine paths are UTF-8 text (see common/files.h for opening them).
// A regular file only; raises with the OS error text or "Not a regular file: {path}".
Bytes read_file(const std::string& path);

}  // namespace brenvald
