#include "brenvald/signing_core/encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "brenvald/common/files.h"
#include "brenvald/common/error.h"

namespace brenvald {

namespace {

// A character's position is its 6-bit value; both tables below are derived from this order.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: payloads run to hundreds of MB, and
// a character at a time is several times slower.
struct EncodeTable {
    // Indexed by 12 bits: the upper six choose the first character, the lower six the second.
    // Index 0x4D6 is 1238, and 1238 >> 6 is 19 ("T") while 1238 & 63 is 22 ("W").
    char pair[4096][2];
    EncodeTable() {
        for (int i = 0; i < 4096; ++i) {
            pair[i][0] = kAlphabet[i >> 6];
            pair[i][1] = kAlphabet[i & 63];
        }
    }
};
const EncodeTable kEncode;

// Must be negative: the decoder ORs four table values and sees from the sign alone whether one of
// them was invalid.
constexpr signed char kInvalid = -1;
struct DecodeTable {
    signed char v[256];
    DecodeTable() {
        // Filling each octet with -1 marks every character invalid first; only the 64 of the
        // alphabet are then overwritten, so "=" stays invalid.
        std::memset(v, kInvalid, sizeof v);
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};
const DecodeTable kTable;

}  // namespace

// Writes exactly base64_encoded_size(size) characters and no terminating zero; `out` must have
// that much room. A size of 0 writes nothing.
void base64_encode_into(const std::uint8_t* data, std::size_t size, char* out) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        // Three octets make 24 bits, looked up as two halves of 12. "Man" is 0x4D616E: 0x4D6 gives
        // "TW" and 0x16E gives "Fu".
        std::memcpy(out, kEncode.pair[v >> 12], 2);
        std::memcpy(out + 2, kEncode.pair[v & 0xFFF], 2);
        out += 4;
    }
    std::size_t rest = size - i;
    if (rest) {
        // One or two octets are left, and the missing ones count as zero bits. "M" alone gives
        // 0x4D0000, whose first two groups are 19 and 16, so the result is "TQ==".
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out(base64_encoded_size(size), '\0');
    base64_encode_into(data, size, out.data());
    return out;
}

namespace {

const char* const kIncorrectPadding = "Incorrect padding";

// The last group's length and its padding; raises as the decoder does.
void check_final_group(std::size_t count, std::size_t padding) {
    switch (count % 4) {
        case 1:
            throw Error(ErrorCode::DocumentMalformed, "Invalid base64-encoded string: number of data characters (" +
                                     std::to_string(count) +
                                     ") cannot be 1 more than a multiple of 4");
        case 2:
            if (padding < 2) throw Error(ErrorCode::DocumentMalformed, kIncorrectPadding);
            break;
        case 3:
            if (padding < 1) throw Error(ErrorCode::DocumentMalformed, kIncorrectPadding);
            break;
    }
}

#if defined(__SSE2__)
// 0xFF for each of the sixteen characters at `p` that is of the alphabet
// ("=" is not). Signed comparisons: octets from 0x80 up are below every bound.
inline __m128i alphabet_mask(const unsigned char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto in = [](__m128i v, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    // Either case of a letter: with bit 0x20 set, "A" to "Z" are "a" to "z".
    const __m128i letter = in(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('+')),
                                      _mm_cmpeq_epi8(x, _mm_set1_epi8('/')));
    return _mm_or_si128(_mm_or_si128(letter, in(x, '0', '9')), sign);
}
#endif

// How many characters at `p` (at most `n`) are of the alphabet before the first
// that is not: sixty-four at a time while they all are.
std::size_t alphabet_prefix(const unsigned char* p, std::size_t n) {
    // For 100 alphabet characters with SSE2, the first loop takes 64, the second 32 in two steps
    // and the last 4 one by one. Without SSE2 the last loop does it all, with the same result.
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
        const __m128i all =
            _mm_and_si128(_mm_and_si128(alphabet_mask(p + i), alphabet_mask(p + i + 16)),
                          _mm_and_si128(alphabet_mask(p + i + 32), alphabet_mask(p + i + 48)));
        // The mask has one bit per position, so 0xFFFF means that all four blocks passed. On a
        // miss `i` stays put, and the narrower loops go over the same 64 characters to find the
        // exact place.
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
    }
    for (; i + 16 <= n; i += 16)
        if (_mm_movemask_epi8(alphabet_mask(p + i)) != 0xFFFF) break;
#endif
    while (i < n && kTable.v[p[i]] != kInvalid) ++i;
    return i;
}

// Decodes into `o` and returns the end.
std::uint8_t* decode_base64(std::string_view text, std::uint8_t* o) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::uint32_t acc = 0;
    std::size_t count = 0;  // data characters seen
    std::size_t padding = 0;
    while (p < end) {
        // Four alphabet characters at once: the common case by far.
        if (count % 4 == 0 && end - p >= 4 && !padding) {
            int a = kTable.v[p[0]], b = kTable.v[p[1]], c = kTable.v[p[2]], d = kTable.v[p[3]];
            if ((a | b | c | d) >= 0) {
                std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                  (std::uint32_t(c) << 6) | std::uint32_t(d);
                o[0] = static_cast<std::uint8_t>(v >> 16);
                o[1] = static_cast<std::uint8_t>(v >> 8);
                o[2] = static_cast<std::uint8_t>(v);
                o += 3;
                p += 4;
                count += 4;
                continue;
            }
        }
        unsigned char ch = *p++;
        if (ch == '=') {
            ++padding;
            continue;
        }
        signed char v = kTable.v[ch];
        if (v == kInvalid) continue;  // line breaks, spaces, other producers' noise
        if (padding) throw Error(ErrorCode::DocumentMalformed, kIncorrectPadding);
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++count % 4 == 0) {
            o[0] = static_cast<std::uint8_t>(acc >> 16);
            o[1] = static_cast<std::uint8_t>(acc >> 8);
            o[2] = static_cast<std::uint8_t>(acc);
            o += 3;
            acc = 0;
        }
    }
    check_final_group(count, padding);
    switch (count % 4) {
        case 2:
            o[0] = static_cast<std::uint8_t>(acc >> 4);
            o += 1;
            break;
        case 3:
            o[0] = static_cast<std::uint8_t>(acc >> 10);
            o[1] = static_cast<std::uint8_t>(acc >> 2);
            o += 2;
            break;
    }
    return o;
}

}  // namespace

Bytes base64_decode(std::string_view text) {
    // An upper bound, cut to the real length afterwards. Seven characters get 6 octets of room and
    // decode to at most 5; skipped characters and padding only make the result shorter.
    Bytes out(text.size() / 4 * 3 + 3);
    out.resize(static_cast<std::size_t>(decode_base64(text, out.data()) - out.data()));
    return out;
}

void Base64Decoder::feed(std::string_view piece) {
    pending_.append(piece.data(), piece.size());
    // Decoded up to the last whole group before any padding; the rest waits.
    const auto* p = reinterpret_cast<const unsigned char*>(pending_.data());
    const std::size_t n = pending_.size();
    std::size_t data = 0, cut = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ch = p[i];
        if (ch == '=') break;
        if (kTable.v[ch] == kInvalid) continue;
        if (++data % 4 == 0) cut = i + 1;
    }
    if (cut == 0) return;
    buffer_.resize(cut / 4 * 3 + 3);
    const std::uint8_t* end =
        decode_base64(std::string_view(pending_.data(), cut), buffer_.data());
    pending_.erase(0, cut);
    out_(buffer_.data(), static_cast<std::size_t>(end - buffer_.data()));
}

void Base64Decoder::finish() {
    buffer_.resize(pending_.size() / 4 * 3 + 3);
    const std::uint8_t* end = decode_base64(pending_, buffer_.data());
    pending_.clear();
    if (end != buffer_.data()) out_(buffer_.data(), static_cast<std::size_t>(end - buffer_.data()));
}

// Counts and padding carry over between calls, so a piece may end inside a group. An error is only
// remembered here and raised by finish(); later pieces are then ignored.
void Base64Check::feed(std::string_view piece) {
    if (failed_) return;
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* end = p + piece.size();
    while (p < end) {
        if (!padding_) {
            // The fast scan is right only before any padding. After it a data character is an
            // error, so the loop goes on one character at a time.
            const std::size_t data = alphabet_prefix(p, static_cast<std::size_t>(end - p));
            p += data;
            count_ += data;
            if (p == end) break;
        }
        unsigned char ch = *p++;
        if (ch == '=') {
            ++padding_;
        } else if (kTable.v[ch] != kInvalid) {
            if (padding_) {
                failed_ = true;  // where the decoder stops
                return;
            }
            ++count_;
        }
    }
}

std::size_t Base64Check::finish() const {
    if (failed_) throw Error(ErrorCode::DocumentMalformed, kIncorrectPadding);
    check_final_group(count_, padding_);
    return count_ * 3 / 4;
}

std::size_t base64_check(std::string_view text) {
    Base64Check check;
    check.feed(text);
    return check.finish();
}

// The result is the 20 raw octets of the digest, not hex text.
Bytes sha1(std::string_view data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

std::string to_upper_hex(const std::uint8_t* data, std::size_t size) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(hex[data[i] >> 4]);
        out.push_back(hex[data[i] & 15]);
    }
    return out;
}

std::string generate_id() {
    unsigned char u[16];
    if (RAND_bytes(u, sizeof u) != 1) throw Error(ErrorCode::General, "Random source failed");
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string id = "il-";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(hex[u[i] >> 4]);
        id.push_back(hex[u[i] & 15]);
    }
    return id;
}

namespace {
// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // `s`.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses values written in more octets than they need, values above U+10FFFF and surrogates.
    // C0 AF, for example, decodes to 0x2F, which is below 0x80 and belongs in one octet.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}
}  // namespace

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = utf8_sequence(s, i);
        if (len == 0) {
            // U+FFFD in UTF-8. Only one octet is skipped, so the next is examined on its own and
            // valid text after a broken sequence survives: E2 82 "A" becomes two U+FFFD and "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = utf8_sequence(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

Bytes read_file(const std::string& path) {
    Bytes data;
    std::string error;
    if (!read_whole_file(path, data, &error)) {
        // A name that is there but no regular file (a folder, a FIFO, a device).
        std::error_code ec;
        // This second look at the path only chooses the error code; the message is from the failed
        // read. A missing or unexaminable path counts as FileUnreadable.
        const auto status = std::filesystem::status(utf8_path(path), ec);
        const bool irregular = !ec && std::filesystem::exists(status) &&
                               !std::filesystem::is_regular_file(status);
        throw Error(irregular ? ErrorCode::NotRegularFile : ErrorCode::FileUnreadable, error);
    }
    return data;
}

}  // namespace brenvald
