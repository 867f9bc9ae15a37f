#include "signing_core/console/console_commands.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "signing_core/batch_runner.h"
#include "signing_core/certificate_check.h"
#include "common/certificate_info.h"
#include "signing_core/certificate_selector.h"
#include "signing_core/console/console_dialogue.h"
#include "signing_core/console/local_store.h"
#include "signing_core/encoding.h"
#include "common/file_output.h"
#include "common/logging.h"
#include "signing_core/powershell_bridge.h"
#include "signing_core/signed_format.h"
#include "signing_core/trust.h"
#include "signing_core/verification.h"

namespace brenvald {

namespace {

constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage:\n"
    "  brenvald-sign\n"
    "      Signs one file in a dialogue: debug mode, the file, the certificate.\n"
    "  brenvald-sign sign (--cert-info CERT.json | --cert THUMBPRINT) [--parallel | --on-top] "
    "FILE...\n"
    "      Signs each FILE to FILE.signed. Without an option every FILE gets a first\n"
    "      signature; --parallel adds a signature beside those of a signed document,\n"
    "      --on-top signs a signed document as a whole.\n"
    "  brenvald-sign certs [--json]\n"
    "      Lists the certificates the selection would offer.\n"
    "  brenvald-sign verify [--json] [--require-trusted] FILE...\n"
    "      Checks every signature of each FILE, and whether each signer's certificate\n"
    "      comes from a trusted authority. --json writes one result per line;\n"
    "      --require-trusted fails unless every signer is valid and trusted.\n"
    "  brenvald-sign extract [--output PATH] [--force] FILE\n"
    "      Writes the original file that a signed document carries, unwrapping\n"
    "      signatures on top; refuses when a level's signatures are not all valid,\n"
    "      unless --force.\n";
// Only where the program has a store of its own (local_store.h).
const char* const kDemoCertUsage =
    "  brenvald-sign demo-cert [--output FILE]\n"
    "      Creates a self-signed TEST certificate with its key in the certificate\n"
    "      store and writes its certificate record (JSON) to standard output or FILE.\n";

// A file name as the console's lines show it: one line each, so that a
// script reading them can tell the files apart. A name with a control
// character (a line break, say), or one that starts with a double quote, is
// written in double quotes with C escapes; every other name as it is.
std::string shown(const std::string& name) {
    bool plain = name.empty() || name[0] != '"';
    for (unsigned char c : name) plain = plain && c >= 0x20 && c != 0x7F;
    if (plain) return name;
    std::string out = "\"";
    for (unsigned char c : name) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

int usage(std::ostream& err, const std::string& problem = {}) {
    if (!problem.empty()) err << "brenvald-sign: " << problem << "\n";
    err << kUsage << (has_local_store() ? kDemoCertUsage : "");
    return kUsageError;
}

// Where a certificate stands today, from the certificate the record carries.
enum class Validity { Valid, Expired, NotYetValid, Unknown };

Validity validity_now(const CertificateInfo& record) {
    Bytes der = base64_decode(cert_text(record, "certificate"));
    const unsigned char* p = der.data();
    X509* x = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) return Validity::Unknown;
    Validity v = Validity::Valid;
    if (X509_cmp_current_time(X509_get0_notAfter(x)) < 0)
        v = Validity::Expired;
    else if (X509_cmp_current_time(X509_get0_notBefore(x)) > 0)
        v = Validity::NotYetValid;
    X509_free(x);
    return v;
}

bool is_hex_digit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// A thumbprint as people copy it: bare hexadecimal, or pairs of digits with
// ':' between them (openssl x509 -fingerprint) or spaces (the Windows
// certificate dialog, whose copy starts with an invisible left-to-right mark).
// The bare upper-case digits; nothing for any other form.
std::optional<std::string> normalise_thumbprint(std::string text) {
    const std::string lrm = "\u200E";
    text = trim(text);
    if (text.rfind(lrm, 0) == 0) text = trim(text.substr(lrm.size()));
    char separator = 0;
    for (char c : text) {
        if (c == ':' || c == ' ') {
            if (separator && c != separator) return std::nullopt;
            separator = c;
        } else if (!is_hex_digit(c)) {
            return std::nullopt;
        }
    }
    if (separator && (text.size() + 1) % 3 != 0) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            // Only between pairs: "AB:CD", never "A:BCD" or "AB::CD".
            if ((i + 1) % 3 != 0) return std::nullopt;
            continue;
        }
        if (separator && i % 3 == 2) return std::nullopt;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

bool read_cert_info(const std::string& path, CertificateInfo& info, std::ostream& err) {
    try {
        Bytes data = read_file(path);
        info = CertificateInfo::parse(as_text(data));
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot read the certificate record " << path << ": " << e.what()
            << "\n";
        return false;
    }
    if (!info.is_object()) {
        err << "brenvald-sign: the certificate record " << path << " is not a JSON object\n";
        return false;
    }
    try {
        check_certificate_record(info);
    } catch (const std::exception& e) {
        err << "brenvald-sign: the certificate record " << path << " cannot be used: " << e.what()
            << "\n";
        return false;
    }
    return true;
}

int command_sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string cert_path, thumbprint;
    SignatureType type = SignatureType::Regular;
    bool type_given = false;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--cert-info") {
            if (++i >= args.size()) return usage(err, "--cert-info needs a file");
            cert_path = args[i];
        } else if (a == "--cert") {
            if (++i >= args.size()) return usage(err, "--cert needs a thumbprint");
            thumbprint = args[i];
        } else if (a == "--parallel" || a == "--on-top") {
            if (type_given) return usage(err, "choose one of --parallel and --on-top");
            type = a == "--parallel" ? SignatureType::Parallel : SignatureType::OnTop;
            type_given = true;
        } else if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage(err, "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (cert_path.empty() == thumbprint.empty())
        return usage(err, "sign needs one of --cert-info CERT.json and --cert THUMBPRINT");
    if (files.empty()) return usage(err, "sign needs at least one FILE");

    CertificateInfo cert_info;
    if (!cert_path.empty()) {
        if (!read_cert_info(cert_path, cert_info, err)) return 1;
    } else {
        std::optional<std::string> digits = normalise_thumbprint(thumbprint);
        if (!digits) {
            err << "brenvald-sign: the thumbprint " << thumbprint
                << " is not hexadecimal (pairs of digits may be separated by ':' or spaces)\n";
            return 1;
        }
        if (digits->size() != 40) {
            err << "brenvald-sign: the thumbprint " << thumbprint << " has " << digits->size()
                << " hexadecimal digits; a thumbprint, the certificate's SHA-1 fingerprint, has "
                   "40\n";
            return 1;
        }
        try {
            std::vector<CertificateInfo> found = find_store_certificates(*digits);
            if (found.empty()) {
                err << "brenvald-sign: no certificate with thumbprint " << *digits
                    << " in the store\n";
                return 1;
            }
            cert_info = found.front();
            check_certificate_record(cert_info);
        } catch (const std::exception& e) {
            err << "brenvald-sign: cannot look up the certificate: " << e.what() << "\n";
            return 1;
        }
        // The signing script looks for certificates valid now only and would
        // answer just "Certificate not found".
        Validity v = validity_now(cert_info);
        if (v == Validity::Expired || v == Validity::NotYetValid) {
            err << "brenvald-sign: the certificate " << *digits << " ("
                << cert_text(cert_info, "subject") << ") "
                << (v == Validity::Expired
                        ? "expired on " + cert_text(cert_info, "validTo")
                        : "is not valid before " + cert_text(cert_info, "validFrom"))
                << "; it cannot sign\n";
            return 1;
        }
    }

    std::vector<GroupDocument> documents;
    for (std::size_t i = 0; i < files.size(); ++i)
        documents.push_back({std::to_string(i), files[i], files[i] + ".signed"});

    std::size_t failed = 0;
    GroupHooks hooks;
    hooks.signed_one = [&](std::size_t i, bool ok) {
        const GroupDocument& d = documents[i];
        if (ok) {
            out << "Signed: " << shown(d.path) << " -> " << shown(d.output_path) << "\n";
        } else {
            out << "Failed: " << shown(d.path) << "\n";
            ++failed;
        }
        out.flush();
    };
    sign_group(type, documents, cert_info, hooks);
    return failed == 0 ? 0 : 1;
}

// What a signer line says about trust, after "valid".
std::string trust_words(const SignerEntry& e) {
    if (e.trust == kTrustTrusted) return ", trusted";
    if (e.trust == kTrustUntrusted) return ", UNTRUSTED issuer: " + e.trust_detail;
    if (e.trust == kTrustExpired) return ", " + e.trust_detail;
    if (e.trust == kTrustRevoked) return ", REVOKED: " + e.trust_detail;
    return {};
}

void print_summary(std::ostream& out, const std::string& file, const VerificationResult& r) {
    out << shown(file) << ": " << (r.valid ? "VALID" : "NOT VALID") << " (" << r.signature_type
        << ")";
    if (r.error) out << ": " << *r.error;
    out << "\n";
    for (const SignerEntry& e : r.signature_info) {
        out << "  #" << e.index << " " << e.signer << " / " << e.organization << ": "
            << (e.valid ? "valid" + trust_words(e) : "NOT valid") << (e.is_inner ? " (inner)" : "")
            << (e.level == 2 ? " (on top)" : "") << "\n";
    }
}

// Every signer entry valid and trusted, and at least one.
bool all_trusted(const VerificationResult& r) {
    return r.valid &&
           std::all_of(r.signature_info.begin(), r.signature_info.end(),
                       [](const SignerEntry& e) { return e.valid && e.trust == kTrustTrusted; });
}

int command_verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool json = false, require_trusted = false;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json")
            json = true;
        else if (args[i] == "--require-trusted")
            require_trusted = true;
        else if (args[i].size() > 1 && args[i][0] == '-')
            return usage(err, "unknown option " + args[i]);
        else
            files.push_back(args[i]);
    }
    if (files.empty()) return usage(err, "verify needs at least one FILE");
    bool passed = true;
    for (const std::string& file : files) {
        VerificationResult r = verify_signed_document(file);
        passed = passed && (require_trusted ? all_trusted(r) : r.valid);
        if (json) {
            nlohmann::ordered_json line;
            line["file"] = file;
            nlohmann::ordered_json record = to_json(r);
            for (auto& [key, value] : record.items()) line[key] = value;
            out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
        } else {
            print_summary(out, file, r);
        }
        out.flush();
    }
    return passed ? 0 : 1;
}

// The FileName that goes with the payload: in the format SignedInfo that holds
// the first Data.
std::string payload_file_name(xmlNode* root) {
    xmlNode* data = find_element(root, kFormatNamespace, "Data");
    xmlNode* info = data ? data->parent : nullptr;
    xmlNode* name = info ? find_element(info, kFormatNamespace, "FileName") : nullptr;
    return name ? element_text(name) : std::string();
}

int command_extract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string output, input;
    bool force = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--output") {
            if (++i >= args.size()) return usage(err, "--output needs a path");
            output = args[i];
        } else if (args[i] == "--force") {
            force = true;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return usage(err, "unknown option " + args[i]);
        } else if (input.empty()) {
            input = args[i];
        } else {
            return usage(err, "extract takes one FILE");
        }
    }
    if (input.empty()) return usage(err, "extract needs a FILE");

    try {
        Bytes octets = read_file(input);
        std::string name = input;
        for (int level = 1;; ++level) {
            // Unwrapping asks only whether the signatures hold; trust is for `verify`.
            VerificationResult r = verify_signed_octets(octets, name, VerifyOptions{false});
            if (!r.is_signed) {
                err << "brenvald-sign: " << name << " is not a signed document\n";
                return 1;
            }
            if (!r.valid && !force) {
                err << "brenvald-sign: the signatures of " << name << " (level " << level
                    << ") are not all valid" << (r.error ? ": " + *r.error : std::string())
                    << "; --force extracts anyway\n";
                return 1;
            }
            LoadedSignedXml loaded = load_signed_octets(std::move(octets), name);
            std::string file_name = payload_file_name(loaded.root);
            // Only what verification calls a signature on top is a level.
            if (std::optional<Bytes> inner = inner_signed_document(loaded.root)) {
                octets = std::move(*inner);
                name = file_name.empty() ? "level " + std::to_string(level + 1) : file_name;
                continue;
            }
            std::string target = output;
            if (target.empty()) {
                // A name from inside the document chooses no folder of its own.
                std::string base = file_name_of(file_name);
                if (base.empty() || base == "." || base == "..") {
                    err << "brenvald-sign: the document names no usable file name; give --output\n";
                    return 1;
                }
                target = (utf8_path(input).parent_path() / utf8_path(base)).u8string();
                if (std::filesystem::exists(utf8_path(target))) {
                    err << "brenvald-sign: " << target << " exists; give --output to replace it\n";
                    return 1;
                }
            }
            const Bytes& payload = loaded.payload;
            write_file_atomically(target, [&payload](const OctetSink& sink) {
                sink(reinterpret_cast<const char*>(payload.data()), payload.size());
            });
            out << "Extracted: " << shown(target) << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot extract from " << input << ": " << e.what() << "\n";
        return 1;
    }
}

int command_certs(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json")
            json = true;
        else
            return usage(err, "unknown argument " + args[i]);
    }
    try {
        std::vector<CertificateInfo> found = find_store_certificates();
        if (found.empty()) {
            err << "No certificates\n";
            explain_empty_store(err);
            return 1;
        }
        for (CertificateInfo& c : found) {
            Validity v = validity_now(c);
            if (json) {
                // Whether it can sign today; the dates alone are in local text.
                c["usable"] = v == Validity::Valid;
                out << c.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                    << "\n";
                continue;
            }
            out << cert_text(c, "thumbprint") << "  " << cert_text(c, "subject") << "  (";
            switch (v) {
                case Validity::Valid:
                    out << "valid to " << cert_text(c, "validTo");
                    break;
                case Validity::Expired:
                    out << "expired on " << cert_text(c, "validTo") << "; not usable";
                    break;
                case Validity::NotYetValid:
                    out << "valid from " << cert_text(c, "validFrom") << "; not usable yet";
                    break;
                case Validity::Unknown:
                    out << "unreadable certificate; not usable";
                    break;
            }
            out << ")\n";
        }
        return 0;
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot list the certificates: " << e.what() << "\n";
        return 1;
    }
}

int command_demo_cert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string output;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--output" && i + 1 < args.size()) {
            output = args[++i];
        } else {
            return usage(err, "unknown argument " + args[i]);
        }
    }
    try {
        DemoCertificate cert = make_demo_certificate();
        std::string record = cert.record.dump(2) + "\n";
        if (output.empty()) {
            out << record;
        } else {
            // As outputs are written: a link planted at FILE is replaced, not followed.
            try {
                write_file_atomically(output, record);
            } catch (const std::exception& e) {
                err << "brenvald-sign: cannot write " << output << ": " << e.what() << "\n";
                return 1;
            }
        }
        err << "Created a TEST certificate (not for real signatures) in " << cert.store << ": "
            << cert.subject << ", thumbprint " << cert.thumbprint << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot create the demo certificate: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int run_console(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, const std::function<std::string()>& select_pdf_file) {
    setup_logging();
    if (args.empty()) {
        DialogueIo io{in, out, select_pdf_file, [] { return std::time(nullptr); }, {}, &err};
        if (!io.select_pdf_file)
            io.select_pdf_file = []() -> std::string {
                throw std::runtime_error("No file dialog is available");
            };
        run_signing_dialogue(io);
        return 0;
    }
    const std::string& command = args[0];
    if (command == "sign") return command_sign(args, out, err);
    if (command == "demo-cert" && has_local_store()) return command_demo_cert(args, out, err);
    if (command == "verify") return command_verify(args, out, err);
    if (command == "certs") return command_certs(args, out, err);
    if (command == "extract") return command_extract(args, out, err);
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage << (has_local_store() ? kDemoCertUsage : "");
        return 0;
    }
    return usage(err, "unknown command " + command);
}

}  // namespace brenvald
