#include "brenvald/signing_core/xml_document_detail.h"

// The encodings a document is read in, told by its first octets and its
// declaration, and the conversion of UTF-16 and ISO-8859-1 to UTF-8.

#include <libxml/encoding.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "brenvald/common/error.h"
#include "brenvald/common/text.h"
#include "brenvald/signing_core/encoding.h"

namespace brenvald {

namespace {

// The encoding that the XML declaration at the start of `s` names, or empty.
std::string declared_encoding(std::string_view s) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    if (s.substr(0, 5) != "<?xml") return {};
    std::string_view decl = s.substr(0, s.find("?>"));
    std::size_t i = decl.find("encoding");
    if (i == std::string_view::npos) return {};
    i += 8;
    auto skip_blanks = [&] {
        while (i < decl.size() && std::strchr(" \t\r\n", decl[i]) && decl[i]) ++i;
    };
    skip_blanks();
    if (i >= decl.size() || decl[i] != '=') return "?";
    ++i;
    skip_blanks();
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "?";
    std::size_t close = decl.find(decl[i], i + 1);
    if (close == std::string_view::npos) return "?";
    return std::string(decl.substr(i + 1, close - i - 1));
}

[[noreturn]] void refuse_encoding(const std::string& name) {
    throw Error(ErrorCode::DocumentMalformed,
                "The document's encoding \"" + to_valid_utf8(name) +
                    "\" is not accepted: only UTF-8, UTF-16 and ISO-8859-1 are read");
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void utf16_to_utf8(std::string_view in, bool big_endian, std::string& out) {
    if (in.size() % 2)
        throw Error(ErrorCode::DocumentMalformed, "The document is not valid UTF-16");
    out.clear();
    out.reserve(in.size());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i < in.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < in.size()) {
            std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c < 0xE000)
            throw Error(ErrorCode::DocumentMalformed, "The document is not valid UTF-16");
        append_utf8(out, c);
    }
}

}  // namespace

namespace xml_detail {

// The document as the UTF-8 octets that the shape scan and the parser both
// read. The scan looks at octets; in any other encoding the markup it counts
// is not the markup the parser sees ("+ADw-" is "<" in UTF-7, a UTF-16 text
// can spell out a tag in its octets). So UTF-16, known by its byte-order mark
// or its first characters, and ISO-8859-1 are converted here; UTF-8 (and
// ASCII, a part of it) stays as it is; every other encoding is refused.
std::string_view utf8_octets(std::string_view octets, std::string& storage) {
    auto at = [&](std::size_t i) {
        return i < octets.size() ? static_cast<unsigned char>(octets[i]) : 0x100u;
    };
    bool big = at(0) == 0xFE && at(1) == 0xFF;
    bool little = at(0) == 0xFF && at(1) == 0xFE;
    std::size_t bom = big || little ? 2 : 0;
    big = big || (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?');
    little = little || (at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0);
    if (big || little) {
        utf16_to_utf8(octets.substr(bom), big, storage);
        std::string name = ascii_lower(declared_encoding(storage));
        if (!name.empty() && name != "utf-16" && name != "utf-16be" && name != "utf-16le")
            refuse_encoding(declared_encoding(storage));
        return storage;
    }
    // What the parser itself would take for UCS-4 or EBCDIC by the first octets.
    xmlCharEncoding detected =
        xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(octets.data()),
                              static_cast<int>(std::min<std::size_t>(octets.size(), 4)));
    if (detected != XML_CHAR_ENCODING_NONE && detected != XML_CHAR_ENCODING_UTF8)
        refuse_encoding(xmlGetCharEncodingName(detected) ? xmlGetCharEncodingName(detected)
                                                         : "unknown");
    std::string name = ascii_lower(declared_encoding(octets));
    if (name == "iso-8859-1" || name == "latin1") {
        storage.clear();
        storage.reserve(octets.size());
        for (char c : octets) append_utf8(storage, static_cast<unsigned char>(c));
        return storage;
    }
    if (!name.empty() && name != "utf-8" && name != "us-ascii" && name != "ascii")
        refuse_encoding(declared_encoding(octets));
    return octets;
}

bool reads_as_utf8(std::string_view head) {
    std::string storage;
    try {
        return utf8_octets(head, storage).data() == head.data();
    } catch (const std::exception&) {
        return false;  // refused: the whole-buffer parse says why
    }
}

}  // namespace xml_detail

}  // namespace brenvald
