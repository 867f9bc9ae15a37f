/*
 * Prepares what goes into a PowerShell run and tidies what comes out of it, leaving locking,
 * process start and raw file creation to the platform code. A new script passes from
 * write_new_powershell_script to write_new_private_file, which draws names with unique_file_name
 * until one is free. unique_name_origin reverses that naming, so that remove_leftovers can
 * recognise files by their plain name. After the run finish_output checks and normalises the text,
 * and extract_block cuts marked parts from such text. The depth of held locks is kept per thread,
 * the folder warnings already given per process.
 */
#include "brenvald/signing_core/powershell_bridge.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "brenvald/common/error.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/powershell_bridge_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

void powershell_bridge_detail::say_waiting(const char* waiting) {
    std::fputs(waiting, stderr);
    std::fputc('\n', stderr);
    // Flushed at once because the caller blocks on the lock next, perhaps for long.
    std::fflush(stderr);
}

void powershell_bridge_detail::say_refused_folder(const fs::path& refused, const std::string& why,
                                                  const fs::path& used) {
    static std::mutex lock;
    static std::set<std::string> said;
    bool fresh;
    {
        std::lock_guard<std::mutex> hold(lock);
        // insert reports false for a pair already in the set. The mutex covers only the set, so
        // logging happens outside it.
        fresh = said.insert(refused.u8string() + "\n" + why).second;
    }
    if (fresh)
        engine_logger().warning("Refused the temporary folder " + refused.u8string() + " (" + why +
                                "); using " + used.u8string() + " instead");
}

// Works on octets: it's becomes 'it''s', and a curly quote is doubled as its whole three-octet
// sequence.
std::string powershell_single_quoted(std::string_view s) {
    std::string out = "'";
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\'') {
            out += "''";
            continue;
        }
        // U+2018..U+201B are E2 80 98..9B in UTF-8.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            unsigned char c3 = static_cast<unsigned char>(s[i + 2]);
            if (c3 >= 0x98 && c3 <= 0x9B) {
                out.append(s.substr(i, 3));
                out.append(s.substr(i, 3));
                // Two here and one from the loop step past the three octets.
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    out += "'";
    return out;
}

void check_thumbprint(std::string_view thumbprint) {
    // An empty text would pass the loop below, so it is refused on its own.
    if (thumbprint.empty()) throw Error(ErrorCode::CertificateRecordInvalid, "The certificate record has no thumbprint");
    for (char c : thumbprint) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw Error(ErrorCode::CertificateRecordInvalid, "The certificate thumbprint is not hexadecimal");
    }
}

namespace {
// Being per thread, the counts need no mutex, and another thread finds no entry and has to wait
// for the lock file.
thread_local std::map<fs::path, int> locks_held;  // by this thread, with their depth
}  // namespace

// On false nothing is recorded; the caller must first get the lock file and then call
// note_lock_taken.
bool powershell_bridge_detail::take_nested_lock(const fs::path& path) {
    auto it = locks_held.find(path);
    if (it == locks_held.end()) return false;
    ++it->second;
    return true;
}

void powershell_bridge_detail::note_lock_taken(const fs::path& path) { locks_held[path] = 1; }

// Depth 2 drops to 1 and gives true; depth 1 drops to 0, the entry goes, and false tells the
// caller to give up the file. It must run on the thread that took the lock.
bool powershell_bridge_detail::release_nested_lock(const fs::path& path) {
    auto it = locks_held.find(path);
    if (it == locks_held.end()) return false;
    if (--it->second > 0) return true;
    locks_held.erase(it);
    return false;
}

namespace {

// Even, as each random octet yields two digits; unique_file_name and unique_name_origin must agree
// on it.
constexpr std::size_t kUniqueDigits = 16;

std::string with_bom(std::string_view script) {
    std::string text = "\xEF\xBB\xBF";
    text.append(script);
    return text;
}

}  // namespace

void write_powershell_script(const fs::path& path, std::string_view script) {
    write_private_file(path, with_bom(script));
}

fs::path write_new_powershell_script(const fs::path& dir, std::string_view name,
                                     std::string_view script) {
    return write_new_private_file(dir, name, with_bom(script));
}

std::string unique_file_name(std::string_view name) {
    unsigned char random[kUniqueDigits / 2];
    if (RAND_bytes(random, sizeof random) != 1)
        throw Error(ErrorCode::General, "Cannot draw a random file name");
    static const char digits[] = "0123456789abcdef";
    std::string suffix = "-";
    for (unsigned char b : random) {
        suffix += digits[b >> 4];
        suffix += digits[b & 0xF];
    }
    const std::size_t dot = name.rfind('.');
    // Without a dot, or with only a leading one, the suffix goes at the very end.
    const std::size_t at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    std::string out(name.substr(0, at));
    out += suffix;
    out.append(name.substr(at));
    return out;
}

std::string unique_name_origin(std::string_view file_name) {
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = file_name.size();
    // At least 18 characters must precede the dot: one of the name, the hyphen and 16 digits. This
    // also keeps the subtractions from wrapping. In DataSigner-0f3a9c1d2e4b5a69.ps1 the dot is at
    // 27 and the hyphen at 10.
    if (dot < kUniqueDigits + 2 || file_name[dot - kUniqueDigits - 1] != '-') return {};
    for (std::size_t i = dot - kUniqueDigits; i < dot; ++i) {
        const char ch = file_name[i];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return {};
    }
    std::string out(file_name.substr(0, dot - kUniqueDigits - 1));
    out.append(file_name.substr(dot));
    return out;
}

fs::path write_new_private_file(const fs::path& dir, std::string_view name,
                                std::string_view content) {
    // A taken name is one planted by someone who guessed (or a leftover):
    // never written into, and a few fresh draws make a clash of chance
    // impossible in practice.
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path path = dir / fs::u8path(unique_file_name(name));
        // False means the name is taken and leads to another draw; other failures raise and end
        // the loop.
        if (write_private_file(path, content, ExistingFile::Refuse)) return path;
    }
    throw Error(ErrorCode::General,
                "Cannot create a file in " + dir.u8string() + ": every name tried is taken");
}

void remove_leftovers(const fs::path& dir, const std::function<bool(const std::string&)>& ours) {
    std::error_code ec;
    // Clearing up is best effort: a folder that cannot be read ends the loop without an error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        const std::string origin = unique_name_origin(name);
        if (!ours(origin.empty() ? name : origin)) continue;
        std::error_code ignored;
        // symlink_status does not follow links, so a link to a folder is itself removed while a
        // real folder stays.
        if (!fs::is_directory(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
    }
}

bool extract_block(std::string_view text, std::string_view start, std::string_view end,
                   std::string& content) {
    std::size_t s = text.find(start);
    if (s == std::string_view::npos) return false;
    s += start.size();
    // The search starts behind the start marker, so an earlier end marker does not count. On
    // failure content keeps its old value.
    std::size_t e = text.find(end, s);
    if (e == std::string_view::npos) return false;
    content = trim(text.substr(s, e - s));
    return true;
}

namespace {
// In place: a large batch's output is megabytes, and never grows here.
void normalise_line_ends(std::string& s) {
    // The write position never overtakes the read position, so no unread character is lost. CR LF
    // and a lone CR each become one LF: "a\r\nb\rc" shrinks from six characters to five.
    std::size_t to = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            s[to++] = '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            s[to++] = s[i];
        }
    }
    s.resize(to);
}

}  // namespace

void powershell_bridge_detail::finish_output(ProcessResult& r) {
    if (!is_valid_utf8(r.stdout_text))
        throw Error(ErrorCode::SignerFailed, "PowerShell output is not valid UTF-8");
    // What PowerShell writes on standard error before the script's first
    // statement has set UTF-8 (a policy error or a missing script, naming its
    // path) is in the console's code page. It is only logged, so it is made
    // readable rather than refused; standard output carries the results and
    // stays strict.
    if (!is_valid_utf8(r.stderr_text)) r.stderr_text = console_text_to_utf8(r.stderr_text);
    normalise_line_ends(r.stdout_text);
    normalise_line_ends(r.stderr_text);
}

}  // namespace brenvald
