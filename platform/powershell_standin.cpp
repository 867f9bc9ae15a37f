// powershell.exe for systems without Windows PowerShell: runs the scripts the
// engine generates, and only those, doing what they would do on Windows
// against the store of cert_store.h, and writing the same output.
//
// Testing seams: BRENVALD_KEY_ACCESS_LOG names a file that gets one line per
// run in which a private key is reached; BRENVALD_STANDIN_FAULT names a
// simulated failure (see kFaults; the "selector-" ones act on both scripts
// that report a JSON block); BRENVALD_CERT_CHOICE answers the certificate
// chooser without a window: "first", "cancel" or a thumbprint;
// BRENVALD_STANDIN_PROFILE names a file that stands for the user's profile:
// unless -NoProfile is given, its text is written to standard output before
// the script runs, as a profile's Write-Host would.
//
// Standard output is in code page 862 (the console's on a Hebrew Windows)
// unless the script's first statement asks for UTF-8.

#ifdef _WIN32
// Before OpenSSL's headers, which then take back wincrypt.h's X509_NAME and
// the like.
#include <windows.h>
#endif

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/cert_selection.h"
#include "platform/cert_store.h"
#include "platform/ps_script.h"
#ifndef _WIN32
#include "platform/cert_chooser.h"
#include "platform/pkcs11_token.h"
#endif

namespace fs = std::filesystem;

#include "brenvald/common/charset.h"
#include "brenvald/common/files.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/common/text.h"

namespace brenvald {
namespace {

struct ScriptRun {
    std::string path;  // as PowerShell names it in stack traces: absolute
    std::string text;  // without the byte-order mark
    std::string fault;
};

const char* const kFaults[] = {
    // The signing script.
    "exit-no-markers",
    "no-signatures",
    "bad-base64",
    "empty-signature",
    "error-and-signatures",
    "token-digest-here",  // a token that offers only CKM_RSA_PKCS
    // The selection and lookup scripts.
    "selector-exit-1",
    "selector-no-markers",
    "selector-bad-json",
    "selector-two-blocks",
    "selector-exception",
};

// An exception as a script sees it: the message of $_.Exception, and where in
// the script it was raised, for $_.ScriptStackTrace.
// `hresults`: the HResult of each exception of the chain, outermost first, as
// the signing script writes them.
struct ScriptException : std::runtime_error {
    ScriptException(const std::string& message, std::string statement,
                    std::vector<std::uint32_t> hresults = {})
        : std::runtime_error(message), statement(std::move(statement)),
          hresults(std::move(hresults)) {}
    std::string statement;
    std::vector<std::uint32_t> hresults;
};

// PowerShell's MethodInvocationException around a .NET method's exception.
constexpr std::uint32_t kMethodInvocationHResult = 0x80131501;

// PowerShell wraps an exception out of a .NET method in its own, whose message
// names the call.
std::string method_exception(const std::string& method, int args, const std::string& inner) {
    return "Exception calling \"" + method + "\" with \"" + std::to_string(args) +
           "\" argument(s): \"" + inner + "\"";
}

bool utf8_output = false;

#ifdef _WIN32
// No smart cards in the Windows stand-in: the store folder alone.
std::vector<StoreCertificate> load_user_store() {
    return load_store(cert_store_dir());
}
#endif

// Text as the console's code page 862 (Hebrew DOS) has it; a character the
// code page lacks becomes "?".
#ifdef _WIN32
std::string to_code_page_862(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    int m = WideCharToMultiByte(862, 0, wide.data(), n, nullptr, 0, "?", nullptr);
    if (m <= 0) throw std::runtime_error("Code page 862 is not available");
    std::string out(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(862, 0, wide.data(), n, out.data(), m, "?", nullptr);
    return out;
}
#else
std::string to_code_page_862(const std::string& utf8) {
    return convert_charset(utf8, "UTF-8", "CP862", "?");
}
#endif

void write_output(const std::string& text) {
    std::cout << (utf8_output ? text : to_code_page_862(text));
}

void host(const std::string& line) {
    write_output(line + '\n');
}

void error_block(const std::vector<std::string>& lines) {
    host("#ERROR_START#");
    for (const std::string& l : lines) host(l);
    host("#ERROR_END#");
}

std::string openssl_error() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "Unknown cryptographic error.";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// [System.IO.File]::ReadAllBytes, with the messages .NET gives for its failures.
std::string read_all_bytes(const std::string& path) {
    const char* statement = "[System.IO.File]::ReadAllBytes";
    auto fail = [&](const std::string& inner) {
        // FileNotFound, DirectoryNotFound, UnauthorizedAccess, Argument, IO.
        std::uint32_t h = 0x80131620;
        if (inner.rfind("Could not find file", 0) == 0) h = 0x80070002;
        if (inner.rfind("Could not find a part", 0) == 0) h = 0x80070003;
        if (inner.rfind("Access to the path", 0) == 0) h = 0x80070005;
        if (inner.rfind("Empty path", 0) == 0) h = 0x80070057;
        throw ScriptException(method_exception("ReadAllBytes", 1, inner), statement,
                              {kMethodInvocationHResult, h});
    };
    if (path.empty()) fail("Empty path name is not legal.");
#ifdef _WIN32
    std::string full = fs::absolute(utf8_path(path)).u8string();
    HANDLE h = CreateFileW(utf8_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) fail("Could not find file '" + full + "'.");
        if (err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME)
            fail("Could not find a part of the path '" + full + "'.");
        if (err == ERROR_ACCESS_DENIED) fail("Access to the path '" + full + "' is denied.");
        fail("Error " + std::to_string(err) + ": '" + full + "'.");
    }
    std::string data;
    char buf[65536];
    DWORD n = 0;
    while (true) {
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            DWORD err = GetLastError();
            CloseHandle(h);
            fail("Error " + std::to_string(err) + ": '" + full + "'.");
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    CloseHandle(h);
    return data;
#else
    std::string full = fs::absolute(fs::path(path)).string();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        int err = errno;
        std::error_code ec;
        if (err == ENOENT && fs::is_directory(fs::path(full).parent_path(), ec))
            fail("Could not find file '" + full + "'.");
        if (err == ENOENT || err == ENOTDIR)
            fail("Could not find a part of the path '" + full + "'.");
        if (err == EACCES || err == EPERM || err == EISDIR)
            fail("Access to the path '" + full + "' is denied.");
        fail(std::string(std::strerror(err)) + ": '" + full + "'.");
    }
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            fail(std::string(std::strerror(err)) + ": '" + full + "'.");
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return data;
#endif
}

// The hash that the script's SignData names, as HashAlgorithmName's static
// property; .NET refuses a name it does not know, at the call.
const EVP_MD* script_sign_hash(const std::string& text) {
    const std::string call = "SignData(";
    const std::string type = "[System.Security.Cryptography.HashAlgorithmName]::";
    const std::size_t at = text.find(call);
    const std::size_t name_at = at == std::string::npos ? at : text.find(type, at);
    std::string name;
    if (name_at != std::string::npos) {
        std::size_t p = name_at + type.size();
        while (p < text.size() && std::isalnum(static_cast<unsigned char>(text[p]))) name += text[p++];
    }
    for (const auto& [known, md] : {std::pair<const char*, const EVP_MD*>{"SHA1", EVP_sha1()},
                                    {"SHA256", EVP_sha256()},
                                    {"SHA384", EVP_sha384()},
                                    {"SHA512", EVP_sha512()}})
        if (equal_ignoring_ascii_case(name, known)) return md;
    throw ScriptException(
        method_exception("SignData", 3, "'" + name + "' is not a known hash algorithm."),
        "SignData(");
}

// $rsa.SignData(bytes, HASH, Pkcs1)
std::string sign_pkcs1(EVP_PKEY* key, const EVP_MD* md, const std::string& data) {
    MdCtxPtr owned(EVP_MD_CTX_new());
    EVP_MD_CTX* ctx = owned.get();
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t len = 0;
    std::string sig;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    bool ok = ctx && EVP_DigestSignInit(ctx, &pctx, md, nullptr, key) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len, in, data.size()) == 1;
    if (ok) {
        sig.resize(len);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                            data.size()) == 1;
        sig.resize(len);
    }
    if (!ok) throw ScriptException(method_exception("SignData", 3, openssl_error()), "SignData(");
    return sig;
}

void log_key_access(const std::string& thumbprint) {
    const std::string log_path = env_utf8("BRENVALD_KEY_ACCESS_LOG");
    if (log_path.empty()) return;
    const char* log = log_path.c_str();
    std::string line = "key-access " + thumbprint + "\n";
#ifdef _WIN32
    std::FILE* f = open_file(log, "ab");
    bool ok = f && std::fwrite(line.data(), 1, line.size(), f) == line.size();
    if (f && std::fclose(f) != 0) ok = false;
#else
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
#endif
    if (!ok) throw std::runtime_error(std::string("Cannot write the key access log ") + log);
}

// Windows has no chooser window in the stand-in (it is for tests only
// there): the session counts as non-interactive, as a service's would.
bool has_display() {
#ifdef _WIN32
    return false;
#endif
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// Reads each file and signs it with `sign`, the signatures in base64 joined by
// "|||" in the order of the files. `statement` follows the step under way, for
// the error's line number.
std::string sign_each(const std::vector<std::string>& paths,
                      const std::function<std::string(const std::string&)>& sign,
                      std::string* statement = nullptr) {
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (statement) *statement = "[System.IO.File]::ReadAllBytes";
        std::string data = read_all_bytes(paths[i]);
        if (statement) *statement = "SignData(";
        if (i) joined += "|||";
        joined += base64_line(sign(data));
    }
    return joined;
}

#ifndef _WIN32
// A key in memory takes about a millisecond a signature, most of a large
// batch: the files are read and signed on several threads. What comes out is
// what the loop above gives: the signatures in the order of the files, or the
// failure of the first file that fails, at its step.
std::string sign_each_with_key(const std::vector<std::string>& paths, EVP_PKEY* key,
                               const EVP_MD* md, std::string* statement) {
    constexpr std::size_t kFilesPerThread = 64;  // fewer are not worth a thread
    constexpr std::size_t kMostThreads = 8;
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min({paths.size() / kFilesPerThread, hardware, kMostThreads});
    auto sign = [key, md](const std::string& data) { return sign_pkcs1(key, md, data); };
    if (threads < 2) return sign_each(paths, sign, statement);

    struct Outcome {
        std::string signature;
        std::exception_ptr error;
        const char* step = nullptr;
    };
    std::vector<Outcome> outcomes(paths.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{paths.size()};
    auto work = [&] {
        for (std::size_t i = next++; i < paths.size() && i < first_failure; i = next++) {
            const char* step = "[System.IO.File]::ReadAllBytes";
            try {
                const std::string data = read_all_bytes(paths[i]);
                step = "SignData(";
                outcomes[i].signature = sign(data);
            } catch (...) {
                outcomes[i].error = std::current_exception();
                outcomes[i].step = step;
                std::size_t seen = first_failure;
                while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();

    std::string joined;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].error) {
            if (statement) *statement = outcomes[i].step;
            std::rethrow_exception(outcomes[i].error);
        }
        if (i) joined += "|||";
        joined += base64_line(outcomes[i].signature);
    }
    return joined;
}
#endif

void write_signatures(const ScriptRun& run, const std::string& joined) {
    if (run.fault == "error-and-signatures") error_block({"Simulated error"});
    host("#SIGNATURES_START#");
    if (run.fault == "bad-base64")
        host("QUJDRA");  // wrong padding
    else if (run.fault == "empty-signature")
        host("@@@");  // nothing in the base64 alphabet
    else
        host(joined);
    host("#SIGNATURES_END#");
}

#ifndef _WIN32
// The signing loop for a key on a token: one session and one PIN for every
// file. What the card reports is the error block's message.
int sign_on_token(const ScriptRun& run, const StoreCertificate& cert,
                  const std::vector<std::string>& paths, const std::string& thumbprint,
                  const EVP_MD* md) {
    if (!cert.has_private_key()) {
        error_block({kKeyNotOnTokenError});
        return 1;
    }
    std::string joined;
    try {
        PinDialog dialog;
        if (has_display()) {
            dialog = [](const std::string& label) {
                std::cout.flush();  // what the script wrote so far is out before the window waits
                return run_pin_dialog(label);
            };
        }
        TokenSigner signer(*cert.token, dialog, run.fault == "token-digest-here");
        log_key_access(thumbprint);
        joined =
            sign_each(paths, [&signer, md](const std::string& data) { return signer.sign_pkcs1(data, md); });
    } catch (const TokenError& e) {
        std::vector<std::string> lines = {e.what()};
        // The engine's mark of the tries left (kPinTriesLeftMark), for the
        // reason it gives the user.
        if (e.pin_tries_left) lines.push_back("#PIN_TRIES_LEFT# " + std::to_string(*e.pin_tries_left));
        error_block(lines);
        return 1;
    }
    write_signatures(run, joined);
    return 0;
}
#endif

int run_data_signer(const ScriptRun& run) {
    std::optional<std::vector<std::string>> paths =
        find_string_list_assignment(run.text, "filePaths");
    std::optional<std::string> thumbprint = find_string_assignment(run.text, "thumbprint");
    if (!paths || !thumbprint)
        throw std::runtime_error("The signing script does not set $filePaths and $thumbprint");

    std::string statement = "$store.Open";
    try {
        std::vector<StoreCertificate> store = load_user_store();
        // FindByThumbprint with validOnly = $true: a chain to a trusted root.
        std::vector<StoreProblem> problems;
        const ChainStores chain = load_chain_stores(cert_store_dir(), &problems);
        // A damaged root is why a certificate would not be found: say so.
        for (const StoreProblem& p : problems) std::cerr << p.text() << "\n";
        const StoreCertificate* cert = find_by_thumbprint(store, *thumbprint, &chain);
        if (!cert) {
            std::vector<std::string> lines = {"Certificate not found"};
            // The script's second look, without validOnly.
            if (run.text.find("#CERTIFICATE_IN_STORE#") != std::string::npos &&
                find_by_thumbprint(store, *thumbprint, nullptr))
                lines.push_back("#CERTIFICATE_IN_STORE#");
            error_block(lines);
            return 1;
        }
        std::string cert_thumbprint = cert->thumbprint();
        host("#CERT_INFO_START#");
        host("Certificate Subject: " + cert->subject());
        host("Certificate Issuer: " + cert->issuer());
        host("Certificate Thumbprint: " + cert_thumbprint);
        host("#CERT_INFO_END#");
        if (run.fault == "no-signatures") return 0;

        // Known before the key is reached, so that no PIN is spent on a call
        // that cannot be made.
        const EVP_MD* md = script_sign_hash(run.text);
        statement = "GetRSAPrivateKey";
#ifndef _WIN32
        if (cert->on_token()) return sign_on_token(run, *cert, *paths, cert_thumbprint, md);
#endif
        EVP_PKEY* key = cert->key.get();
        if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
            // GetRSAPrivateKey gives nothing; the PrivateKey property throws
            // for a key that is there but not RSA, and PowerShell passes over
            // a property whose getter throws: $null, and nothing is said.
            error_block({"Private key not available"});
            return 1;
        }
        log_key_access(cert_thumbprint);

#ifdef _WIN32
        write_signatures(
            run, sign_each(
                     *paths, [key, md](const std::string& data) { return sign_pkcs1(key, md, data); },
                     &statement));
#else
        write_signatures(run, sign_each_with_key(*paths, key, md, &statement));
#endif
        return 0;
    } catch (const ScriptException& e) {
        std::vector<std::string> lines = {
            e.what(), "at <ScriptBlock>, " + run.path + ": line " +
                          std::to_string(script_line_of(run.text, e.statement))};
        for (std::uint32_t h : e.hresults) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "#HRESULT# 0x%08X", static_cast<unsigned>(h));
            lines.push_back(buf);
        }
        error_block(lines);
    } catch (const std::exception& e) {
        error_block({e.what(), "at <ScriptBlock>, " + run.path + ": line " +
                                   std::to_string(script_line_of(run.text, statement))});
    }
    return 1;
}

void json_block(const nlohmann::ordered_json& value) {
    host("#JSON_START#");
    host(convert_to_json(value));
    host("#JSON_END#");
}

// A simulated failure of a script that reports a JSON block: true when it
// took the place of the run, with the exit status in `status`.
bool json_script_fault(const ScriptRun& run, int& status) {
    status = 0;
    if (run.fault == "selector-exit-1") {
        // A well-formed block, so that only the status tells the failure.
        json_block(refusal_record(kNothingSelectedError));
        std::cerr << "simulated failure\n";
        status = 1;
    } else if (run.fault == "selector-no-markers") {
        host("The script ended without its result.");
    } else if (run.fault == "selector-bad-json") {
        host("#JSON_START#");
        host("{\n    \"success\":  true,\n    \"error\":  ");
        host("#JSON_END#");
    } else if (run.fault == "selector-exception") {
        json_block(exception_record("Simulated exception"));
    } else {
        return false;
    }
    return true;
}

// SelectFromCollection: the preset answer, else the chooser window.
std::optional<std::size_t> choose_certificate(const std::vector<const StoreCertificate*>& certs) {
    const char* preset = std::getenv("BRENVALD_CERT_CHOICE");
    if (preset && *preset) {
        std::optional<std::size_t> chosen = preset_choice(preset, certs);
        // A typing error or a stale thumbprint would otherwise look like a cancel.
        if (!chosen && ascii_lower(preset) != "cancel")
            std::cerr << "BRENVALD_CERT_CHOICE is \"" << preset
                      << "\", which names no offered certificate (it takes first, cancel or "
                         "the thumbprint of an offered certificate); nothing was selected.\n";
        return chosen;
    }
    if (!has_display())
        throw std::runtime_error(method_exception(
            "SelectFromCollection", 4,
            "Showing a modal dialog box or form when the application is not running in "
            "UserInteractive mode is not a valid operation. Specify the ServiceNotification or "
            "DefaultDesktopOnly style to display a notification from a service application."));
#ifdef _WIN32
    return std::nullopt;  // not reached: no display
#else
    std::cout.flush();  // what the script wrote so far is out before the window waits
    std::vector<ChooserEntry> entries;
    for (const StoreCertificate* c : certs)
        entries.push_back({c->subject(), c->issuer(), windows_local_time(c->not_before()),
                           windows_local_time(c->not_after())});
    return run_certificate_chooser(kChooserTitle, kChooserMessage, entries);
#endif
}

int run_certificate_selector(const ScriptRun& run) {
    int status = 0;
    if (json_script_fault(run, status)) return status;
    CertificateInfo record;
    try {
        std::vector<StoreCertificate> store = load_user_store();
        SelectionCandidates candidates = selection_candidates(store);
        if (candidates.fallback) host(kNoSmartCardLine);
        if (candidates.certificates.empty()) {
            record = refusal_record(kNoCertificatesError);
        } else if (std::optional<std::size_t> chosen =
                       choose_certificate(candidates.certificates)) {
            record = certificate_record(*candidates.certificates[*chosen]);
        } else {
            record = refusal_record(kNothingSelectedError);
        }
    } catch (const std::exception& e) {
        record = exception_record(e.what());
    }
    json_block(record);
    if (run.fault == "selector-two-blocks") json_block(exception_record("A second block"));
    return 0;
}

int run_certificate_lookup(const ScriptRun& run) {
    std::optional<std::string> thumbprint = find_string_assignment(run.text, "lookupThumbprint");
    if (!thumbprint) throw std::runtime_error("The lookup script does not set $lookupThumbprint");
    int status = 0;
    if (json_script_fault(run, status)) return status;
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    try {
        std::vector<StoreCertificate> store = load_user_store();
        if (thumbprint->empty()) {
            for (const StoreCertificate* c : selection_candidates(store).certificates)
                result.push_back(certificate_record(*c));
        } else {
            for (const StoreCertificate& c : store) {
                if (ascii_lower(c.thumbprint()) == ascii_lower(*thumbprint))
                    result.push_back(certificate_record(c));
            }
        }
    } catch (const std::exception& e) {
        result = exception_record(e.what());
    }
    json_block(result);
    if (run.fault == "selector-two-blocks") json_block(exception_record("A second block"));
    return 0;
}

struct KnownScript {
    const char* marker;  // text only that script contains
    int (*run)(const ScriptRun&);
};

const KnownScript kKnownScripts[] = {
    // The signing script first: only its inserted paths can hold other markers.
    {"#SIGNATURES_START#", run_data_signer},
    {"X509Certificate2UI]::SelectFromCollection(", run_certificate_selector},
    {"$lookupThumbprint", run_certificate_lookup},
};

// What PowerShell says before it runs the script is in the console's code
// page: the script has not set UTF-8 yet.
int usage_error(const std::string& message) {
    std::cerr << to_code_page_862(message + '\n');
    return 1;
}

int standin_main(int argc, char** argv) {
    std::string script, policy;
    bool have_file = false, no_profile = false;
    for (int i = 1; i < argc && !have_file; ++i) {
        std::string arg = ascii_lower(argv[i]);
        if (arg == "-executionpolicy" || arg == "-ep" || arg == "-file") {
            if (i + 1 >= argc)
                return usage_error("Missing an argument for parameter '" + std::string(argv[i]) +
                                   "'.");
            if (arg == "-file") {
                script = argv[++i];
                have_file = true;
            } else {
                policy = ascii_lower(argv[++i]);
            }
        } else if (arg == "-noprofile") {
            no_profile = true;
        } else if (arg != "-noninteractive" && arg != "-nologo") {
            return usage_error("The parameter '" + std::string(argv[i]) +
                               "' is not known to the stand-in.");
        }
    }
    if (!have_file) return usage_error("The stand-in runs scripts only: -File PATH is required.");
    if (!policy.empty() && policy != "bypass" && policy != "unrestricted" &&
        policy != "remotesigned" && policy != "default" && policy != "undefined") {
        if (policy == "restricted" || policy == "allsigned")
            return usage_error("File " + script +
                               " cannot be loaded because running scripts is disabled on this "
                               "system.");
        return usage_error("Invalid execution policy: " + policy);
    }
    if (ascii_lower(utf8_path(script).extension().u8string()) != ".ps1")
        return usage_error("Processing -File '" + script +
                           "' failed because the file does not have a '.ps1' extension.");

    std::ifstream in(utf8_path(script), std::ios::binary);
    if (!in)
        return usage_error("The argument '" + script +
                           "' to the -File parameter does not exist. Provide the path to an "
                           "existing '.ps1' file as an argument to the -File parameter.");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    ScriptRun run;
    run.path = fs::absolute(utf8_path(script)).u8string();
    run.text = std::string(without_bom(text));
    const char* fault = std::getenv("BRENVALD_STANDIN_FAULT");
    run.fault = fault ? fault : "";
    if (!run.fault.empty() &&
        std::find(std::begin(kFaults), std::end(kFaults), run.fault) == std::end(kFaults))
        return usage_error("Unknown BRENVALD_STANDIN_FAULT: " + run.fault);

    const std::string profile = env_utf8("BRENVALD_STANDIN_PROFILE");
    if (!no_profile && !profile.empty()) {
        std::ifstream p(utf8_path(profile), std::ios::binary);
        write_output(
            std::string((std::istreambuf_iterator<char>(p)), std::istreambuf_iterator<char>()));
    }
    utf8_output = first_statement_sets_utf8_output(run.text);

    for (const KnownScript& k : kKnownScripts) {
        if (run.text.find(k.marker) == std::string::npos) continue;
        if (run.fault == "exit-no-markers") return usage_error("simulated failure");
        try {
            return k.run(run);
        } catch (const std::exception& e) {
            // The script could not be read for its data: PowerShell would
            // have stopped before running it.
            return usage_error(script + ": " + e.what());
        }
    }
    return usage_error("The stand-in does not know this script: " + script);
}

}  // namespace
}  // namespace brenvald

#ifdef _WIN32
// The arguments as Windows holds them, in UTF-16: the ANSI argv has no Hebrew.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
        args.push_back(std::move(a));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return brenvald::standin_main(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return brenvald::standin_main(argc, argv);
}
#endif
