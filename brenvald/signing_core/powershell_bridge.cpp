#include "brenvald/signing_core/powershell_bridge.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>

#include "brenvald/common/logging.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/powershell_bridge_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

void powershell_bridge_detail::say_waiting(const char* waiting) {
    std::fputs(waiting, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void powershell_bridge_detail::say_refused_folder(const fs::path& refused, const std::string& why,
                                                  const fs::path& used) {
    static std::mutex lock;
    static std::set<std::string> said;
    bool fresh;
    {
        std::lock_guard<std::mutex> hold(lock);
        fresh = said.insert(refused.u8string() + "\n" + why).second;
    }
    if (fresh)
        engine_logger().warning("Refused the temporary folder " + refused.u8string() + " (" + why +
                                "); using " + used.u8string() + " instead");
}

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
    if (thumbprint.empty()) throw std::runtime_error("The certificate record has no thumbprint");
    for (char c : thumbprint) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::runtime_error("The certificate thumbprint is not hexadecimal");
    }
}

void write_powershell_script(const fs::path& path, std::string_view script) {
    std::string text = "\xEF\xBB\xBF";
    text.append(script);
    write_private_file(path, text);
}

bool extract_block(std::string_view text, std::string_view start, std::string_view end,
                   std::string& content) {
    std::size_t s = text.find(start);
    if (s == std::string_view::npos) return false;
    s += start.size();
    std::size_t e = text.find(end, s);
    if (e == std::string_view::npos) return false;
    content = trim(text.substr(s, e - s));
    return true;
}

namespace {
std::string normalise_line_ends(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

void powershell_bridge_detail::finish_output(ProcessResult& r) {
    if (!is_valid_utf8(r.stdout_text))
        throw std::runtime_error("PowerShell output is not valid UTF-8");
    // What PowerShell writes on standard error before the script's first
    // statement has set UTF-8 (a policy error or a missing script, naming its
    // path) is in the console's code page. It is only logged, so it is made
    // readable rather than refused; standard output carries the results and
    // stays strict.
    if (!is_valid_utf8(r.stderr_text)) r.stderr_text = console_text_to_utf8(r.stderr_text);
    r.stdout_text = normalise_line_ends(std::move(r.stdout_text));
    r.stderr_text = normalise_line_ends(std::move(r.stderr_text));
}

}  // namespace brenvald
