/*
 * Turns the text a failed signer run leaves into an ErrorCode the program can act on.
 * parse_signer_error_block first splits the text into a readable message and the facts on its
 * marked lines; classify_signer_error then takes that block, trying its HResults through
 * error_code_of_hresult before it looks for known phrases in the message. The functions share no
 * changing state, so each result depends on the argument alone. The PIN tries take a separate way:
 * pin_tries_left_of reads them back from a caught SignerError, and signing_operations.cpp copies
 * them into its SignResult.
 */
#include "brenvald/signing_core/signer_error.h"

#include <cstdlib>

#include "brenvald/common/text.h"

namespace brenvald {

namespace {

// An s shorter than the prefix is simply unequal: substr from 0 cuts at the end of s and does not
// throw.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "0x8010006B", "8010006B" or a decimal number (negative as Int32 prints it).
std::optional<std::uint32_t> parse_hresult(std::string_view text) {
    // The copy gives strtoll the terminating null that a string_view does not promise.
    std::string s = trim(text);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    long long value;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        value = std::strtoll(s.c_str() + 2, &end, 16);
    } else if (s.find_first_of("abcdefABCDEF") != std::string::npos || s.size() == 8) {
        // Eight characters count as hexadecimal even without a letter: "80100069" must become
        // 0x80100069, not the decimal 80100069.
        value = std::strtoll(s.c_str(), &end, 16);
    } else {
        value = std::strtoll(s.c_str(), &end, 10);
    }
    // The whole text must be a number. The range admits both signed and unsigned 32-bit spellings,
    // and the cast wraps negatives: "-2146434965" becomes 0x8010006B. An overflow fails here too,
    // since strtoll then returns a limit of long long.
    if (!end || *end != '\0' || value < -2147483648LL || value > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

struct TextRule {
    const char* text;  // found in the message's first line
    ErrorCode code;
};

// Our scripts' own messages, the stand-in's card layer, and the English
// texts of the Windows smart-card errors for a platform that wrote no HResult.
const TextRule kTextRules[] = {
    {"Certificate not found", ErrorCode::CertificateNotFound},
    {"Private key not available", ErrorCode::KeyUnavailable},
    {"The PIN of the smart card is incorrect", ErrorCode::WrongPin},
    {"The PIN has a length the smart card does not accept", ErrorCode::WrongPin},
    {"The PIN of the smart card is locked", ErrorCode::PinLocked},
    {"The PIN entry was cancelled", ErrorCode::PinCancelled},
    {"no PIN was given", ErrorCode::PinCancelled},
    {"The PIN of the smart card cannot be asked", ErrorCode::KeyUnavailable},
    {"The smart card was removed", ErrorCode::CardMissing},
    {"The smart card reported error", ErrorCode::KeyUnavailable},
    {"The smart card cannot make", ErrorCode::KeyUnavailable},
    {"PKCS#11 module", ErrorCode::KeyUnavailable},
    {"wrong PIN was presented", ErrorCode::WrongPin},
    {"maximum number of PIN entry attempts has been reached", ErrorCode::PinLocked},
    {"The operation was canceled by the user", ErrorCode::PinCancelled},
    {"The action was cancelled by the user", ErrorCode::PinCancelled},
    {"The smart card has been removed", ErrorCode::CardMissing},
    {"The operation requires a smart card, but no smart card is currently in the device",
     ErrorCode::CardMissing},
    {"Keyset does not exist", ErrorCode::KeyUnavailable},
};

}  // namespace

SignerErrorBlock parse_signer_error_block(std::string_view block) {
    SignerErrorBlock out;
    // Tells "no line kept yet" from "an empty line kept", which out.message.empty() could not:
    // "\nabc" keeps its leading break.
    bool kept_one = false;
    std::size_t pos = 0;
    while (true) {
        const std::size_t eol = block.find('\n', pos);
        const std::string_view line =
            block.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        const std::string t = trim(line);
        // A marked line never reaches the message, even when its value cannot be read; that value
        // is then just left out.
        if (starts_with(t, kHResultMark)) {
            if (auto h = parse_hresult(t.substr(std::string_view(kHResultMark).size())))
                out.hresults.push_back(*h);
        } else if (starts_with(t, kPinTriesLeftMark)) {
            const std::string n = trim(std::string_view(t).substr(std::string_view(kPinTriesLeftMark).size()));
            char* end = nullptr;
            const long v = std::strtol(n.c_str(), &end, 10);
            // Zero is a real answer and differs from an unset count. Trailing text, a negative
            // number or 1000 and above leaves the field as it was.
            if (!n.empty() && end && *end == '\0' && v >= 0 && v < 1000)
                out.pin_tries_left = static_cast<int>(v);
        } else if (t == kCertificateInStoreMark) {
            out.certificate_in_store = true;
        } else {
            if (kept_one) out.message += '\n';
            // The untrimmed line goes in, so the indentation of a stack trace survives.
            out.message.append(line.data(), line.size());
            kept_one = true;
        }
        if (eol == std::string_view::npos) break;
        // After a final line break pos equals block.size(), which substr accepts: the last round
        // sees one empty line and ends.
        pos = eol + 1;
    }
    return out;
}

std::optional<ErrorCode> error_code_of_hresult(std::uint32_t hresult) {
    switch (hresult) {
        case 0x8010006B:  // SCARD_W_WRONG_CHV
            return ErrorCode::WrongPin;
        case 0x8010006C:  // SCARD_W_CHV_BLOCKED
            return ErrorCode::PinLocked;
        case 0x8010006E:  // SCARD_W_CANCELLED_BY_USER
        case 0x800704C7:  // HRESULT_FROM_WIN32(ERROR_CANCELLED)
        // Also reached from the decimal text "1223", which parse_hresult reads as 0x4C7.
        case 0x000004C7:  // ERROR_CANCELLED as such
        case 0x80100002:  // SCARD_E_CANCELLED
            return ErrorCode::PinCancelled;
        case 0x8010000C:  // SCARD_E_NO_SMARTCARD
        case 0x80100069:  // SCARD_W_REMOVED_CARD
        case 0x80100068:  // SCARD_W_RESET_CARD
        case 0x80100067:  // SCARD_W_UNPOWERED_CARD
        case 0x80100066:  // SCARD_W_UNRESPONSIVE_CARD
        case 0x80100017:  // SCARD_E_READER_UNAVAILABLE
        case 0x8010002E:  // SCARD_E_NO_READERS_AVAILABLE
        case 0x8010001D:  // SCARD_E_NO_SERVICE
        case 0x8010001E:  // SCARD_E_SERVICE_STOPPED
            return ErrorCode::CardMissing;
        case 0x80090016:  // NTE_BAD_KEYSET
        case 0x8009000D:  // NTE_NO_KEY
        case 0x80090019:  // NTE_KEYSET_NOT_DEF
        case 0x80090010:  // NTE_PERM
        case 0x80090022:  // NTE_SILENT_CONTEXT: the key would need a prompt it may not show
        case 0x80100030:  // SCARD_E_NO_KEY_CONTAINER
        case 0x8010006A:  // SCARD_W_SECURITY_VIOLATION
            return ErrorCode::KeyUnavailable;
        default:
            return std::nullopt;
    }
}

ErrorCode classify_signer_error(const SignerErrorBlock& block) {
    // A code without a meaning here is passed over, so a general outer exception does not hide the
    // cause: {0x80131501, 0x8010006B} gives WrongPin.
    for (std::uint32_t h : block.hresults)
        if (auto code = error_code_of_hresult(h)) return *code;
    // The first line is the exception's message; the stack trace after it
    // names paths that could hold any text.
    std::string_view first = block.message;
    first = first.substr(0, first.find('\n'));
    // The first matching rule in table order wins, wherever its text stands in the line, so a new
    // phrase that overlaps another needs the right place.
    for (const TextRule& rule : kTextRules)
        if (first.find(rule.text) != std::string_view::npos)
            return rule.code == ErrorCode::CertificateNotFound && block.certificate_in_store
                       ? ErrorCode::CertificateUntrusted
                       : rule.code;
    return ErrorCode::SignerFailed;
}

// The pointer form of dynamic_cast yields null for other exception types instead of throwing.
std::optional<int> pin_tries_left_of(const std::exception& e) {
    if (auto* s = dynamic_cast<const SignerError*>(&e)) return s->pin_tries_left();
    return std::nullopt;
}

}  // namespace brenvald
