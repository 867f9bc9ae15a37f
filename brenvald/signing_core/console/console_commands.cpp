/*
 * Turns an argument list into one run of the console program. run_console peels off leading
 * verbosity options, looks up the command, has the remaining arguments parsed against that
 * command's options, applies the verbosity and calls the handler, whose return value becomes the
 * exit status. Without arguments it hands the streams to the signing dialogue instead. Verifying
 * and extracting both judge a document by its VerificationResult, but extracting repeats the check
 * for each nested signed document before it writes anything.
 */
#include "brenvald/signing_core/console/console_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "brenvald/common/certificate_info.h"
#include "brenvald/common/error.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/files.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_core/console/console_dialogue.h"
#include "brenvald/signing_core/console/console_handlers.h"
#include "brenvald/signing_core/console/console_options.h"
#include "brenvald/signing_core/console/console_sign.h"
#include "brenvald/signing_core/console/console_table.h"
#include "brenvald/signing_core/console/console_usage.h"
#include "brenvald/signing_core/console/local_store.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/trust.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/xml_names.h"

namespace brenvald {

namespace {

// What a signer line says about trust, after "valid".
std::string trust_words(const SignerEntry& e) {
    // The result is appended directly to "valid", so each text brings its own leading comma. A
    // trust value other than these four adds nothing, and the line then ends at "valid" without a
    // word on trust.
    if (e.trust == kTrustTrusted) return ", trusted";
    if (e.trust == kTrustUntrusted) return ", UNTRUSTED issuer: " + e.trust_detail;
    if (e.trust == kTrustExpired) return ", " + e.trust_detail;
    if (e.trust == kTrustRevoked) return ", REVOKED: " + e.trust_detail;
    return {};
}

// English output, English placeholder; the records keep the Hebrew one.
std::string english(const std::string& name) {
    // Only the exact placeholder is replaced; a real name passes through in whatever language the
    // certificate has it.
    return name == kUnknown ? std::string("unknown") : name;
}

void print_summary(std::ostream& out, const std::string& file, const VerificationResult& r) {
    // A file that is no signed document has no kind of signing, and the
    // record's reason is the desktop's Hebrew.
    if (!r.is_signed) {
        out << shown(file) << ": NOT VALID: not a signed document\n";
        return;
    }
    out << shown(file) << ": " << (r.valid ? "VALID" : "NOT VALID") << " (" << r.signature_type
        << ")";
    if (r.error) out << ": " << *r.error;
    out << "\n";
    // One line per signer, for example "  #2 unknown / unknown: valid, trusted (on top)". Trust is
    // mentioned only for a valid signature, since it says nothing useful about one that does not
    // hold.
    for (const SignerEntry& e : r.signature_info) {
        out << "  #" << e.index << " " << english(e.signer) << " / " << english(e.organization)
            << ": " << (e.valid ? "valid" + trust_words(e) : "NOT valid")
            << (e.is_inner ? " (inner)" : "") << (e.level == 2 ? " (on top)" : "") << "\n";
    }
}

// Both conditions count: an entry marked as trusted still fails here when its signature is not
// valid.
bool trusted(const SignerEntry& e) {
    return e.valid && e.trust == kTrustTrusted;
}

// Every signer entry valid and trusted, and at least one.
bool all_trusted(const VerificationResult& r) {
    // all_of is true for an empty list, so that there is at least one entry rests on r.valid,
    // which is tested first.
    return r.valid && std::all_of(r.signature_info.begin(), r.signature_info.end(), trusted);
}

}  // namespace

// Goes through all the files whatever happens to one of them, and fails at the end if one did not
// pass. With three files of which the second cannot be read, the third is still verified and the
// result is kExitFailed.
int command_verify(const ParsedOptions& o, std::ostream& out, std::ostream& err) {
    if (o.operands.empty()) return usage_error(err, "verify", "no FILE to verify");
    const bool json = o.has("--json"), require_trusted = o.has("--require-trusted");
    bool passed = true;
    std::vector<std::string> untrusted;  // for the line that says why the run failed
    for (const std::string& file : o.operands) {
        // A file that cannot be read is not an unsigned document. One that
        // can is opened once, for all its reading.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, &std::fclose);
        // On success `opened` holds the file for the verification below; a reason comes back only
        // when the file cannot be read, and that file then skips verification altogether.
        if (std::optional<Unreadable> unreadable = why_unreadable(file, opened)) {
            passed = false;
            if (json) {
                nlohmann::ordered_json line;
                line["file"] = file;
                line["valid"] = false;
                line["read_error"] = unreadable->reason;
                // Indent -1 keeps the object on one line, so the output can be read line by line.
                // The replace handler matters because a file name need not be UTF-8: dump would
                // otherwise throw on such bytes and end the whole run.
                out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                    << "\n";
            } else {
                out << shown(file) << ": " << unreadable->reason << "\n";
            }
            // Flushed per file, so that a reader of a pipe sees this result before the next file
            // is worked on.
            out.flush();
            continue;
        }
        VerificationResult r = verify_signed_document(opened.get(), file);
        // Closed here rather than at the end of the iteration, so the file is not held open while
        // its result is printed.
        opened.reset();
        // Without --require-trusted an untrusted or expired issuer does not fail the file; it
        // shows only in the printed words or the JSON record.
        const bool ok = require_trusted ? all_trusted(r) : r.valid;
        passed = passed && ok;
        // Collects only signatures that hold but are not trusted. Those that do not hold are
        // already reported as such in the file's own output.
        if (require_trusted) {
            for (const SignerEntry& e : r.signature_info)
                if (e.valid && !trusted(e))
                    untrusted.push_back(english(e.signer) + " (" + shown(file) + " #" +
                                        std::to_string(e.index) + ", " + e.trust + ")");
        }
        if (json) {
            nlohmann::ordered_json line;
            line["file"] = file;
            nlohmann::ordered_json record = to_json(r);
            // ordered_json keeps the order of insertion, so "file" stays first and the record's
            // keys follow in their own order. A record key named "file" would overwrite the name
            // set above.
            for (auto& [key, value] : record.items()) line[key] = value;
            out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
        } else if (!ok || o.verbosity != Verbosity::Quiet) {
            print_summary(out, file, r);
        }
        out.flush();
    }
    // Goes to `err` after all the files, so it never mixes with the JSON lines on `out`, and it
    // appears under quiet verbosity too.
    if (!untrusted.empty()) {
        err << "Not trusted:";
        for (std::size_t i = 0; i < untrusted.size(); ++i)
            err << (i ? "; " : " ") << untrusted[i];
        err << "\n";
    }
    return passed ? kExitOk : kExitFailed;
}

namespace {

// The FileName that goes with the payload: in the format SignedInfo that holds
// the first Data.
std::string payload_file_name(xmlNode* root) {
    // Searches from the parent of the Data instead of the root, so that a FileName in some other
    // part of the document is not taken for the payload's. Without a Data or a FileName the result
    // is empty, and the caller decides what that means.
    xmlNode* data = find_element(root, kFormatNamespace, kDataElement);
    xmlNode* info = data ? data->parent : nullptr;
    xmlNode* name = info ? find_element(info, kFormatNamespace, kFileNameElement) : nullptr;
    return name ? element_text(name) : std::string();
}

}  // namespace

// Peels a document signed on top of another, level by level, and writes the innermost payload.
// With one signature on top, level 1 is the outer document and level 2 the inner one, whose
// payload is the output. Every level passes the signature check before the file is written, so
// without --force one bad level means no output.
int command_extract(const ParsedOptions& o, std::ostream& out, std::ostream& err) {
    if (o.operands.empty()) return usage_error(err, "extract", "no FILE to extract from");
    if (o.operands.size() > 1) return usage_error(err, "extract", "extract takes one FILE");
    const std::string output = o.value("--output"), input = o.operands.front();
    const bool force = o.has("--force");

    try {
        Bytes octets = read_file(input);
        std::string name = input;
        for (int level = 1;; ++level) {
            // Unwrapping asks only whether the signatures hold; trust is for `verify`.
            VerificationResult r = verify_signed_octets(octets, name, VerifyOptions{false});
            // --force does not help here: without a signed document there is no payload to take
            // out.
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
            // Consumes `octets`, so it has to come after the verification above, and `octets` may
            // not be read again until the inner document refills it.
            LoadedSignedXml loaded = load_signed_octets(std::move(octets), name);
            std::string file_name = payload_file_name(loaded.root);
            // Only what verification calls a signature on top is a level.
            if (std::optional<Bytes> inner = inner_signed_document(loaded.root)) {
                octets = std::move(*inner);
                // From here on `name` only labels this level, for example "level 2" when the
                // document gives no file name. The output folder is still taken from `input`.
                name = file_name.empty() ? "level " + std::to_string(level + 1) : file_name;
                continue;
            }
            std::string target = output;
            if (target.empty()) {
                // A name from inside the document chooses no folder of its own.
                std::string base = file_name_of(file_name);
                // These would name the folder itself or its parent, not a file in it.
                if (base.empty() || base == "." || base == "..") {
                    err << "brenvald-sign: the document names no usable file name; give --output\n";
                    return 1;
                }
                // Puts the payload next to the input: "in/a.signed" holding "b.pdf" gives
                // "in/b.pdf".
                target = (utf8_path(input).parent_path() / utf8_path(base)).u8string();
            }
            // As sign: what exists is replaced only when asked, and never the input.
            std::error_code ec;
            // Compares the files themselves, not the spelling of the paths, so a link to the input
            // is caught too. It applies even with --force. The form with `ec` keeps a target that
            // does not exist yet from raising; it just counts as different.
            if (std::filesystem::equivalent(utf8_path(input), utf8_path(target), ec)) {
                err << "brenvald-sign: the output would replace the input " << shown(input)
                    << "\n";
                return 1;
            }
            // symlink_status looks at a link itself, so a link that leads nowhere also counts as
            // existing. Only a clear not_found lets the write go on; a status that cannot be read
            // is refused as well.
            if (!force && std::filesystem::symlink_status(utf8_path(target), ec).type() !=
                              std::filesystem::file_type::not_found) {
                err << "brenvald-sign: " << shown(target) << " exists; --force replaces it\n";
                return 1;
            }
            // A reference into `loaded`, which must therefore live until the write is done.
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

// Lists what the chooser would offer, one line per certificate. An empty store gives status 1 with
// a hint on `err`, so a script can tell it from a listing.
int command_certs(const ParsedOptions& o, std::ostream& out, std::ostream& err) {
    if (!o.operands.empty()) return usage_error(err, "certs", "certs takes no FILE");
    const bool json = o.has("--json");
    try {
        std::vector<CertificateInfo> found = find_store_certificates();
        if (found.empty()) {
            err << "No certificates\n";
            explain_empty_store(err);
            return 1;
        }
        for (CertificateInfo& c : found) {
            // Worked out before the JSON branch alters the record, and shared by both forms of
            // output.
            CertificateValidity v = certificate_validity_now(c);
            if (json) {
                // The selection's record without what means nothing in a
                // listing: no PIN was tried, no test signature made.
                c.erase("pinVerified");
                c.erase("signatureData");
                // Whether it can sign today; the dates alone are in local text.
                c["usable"] = v == CertificateValidity::Valid;
                out << c.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                    << "\n";
                continue;
            }
            out << cert_text(c, "thumbprint") << "  " << cert_text(c, "subject") << "  (";
            // Only the first case is usable, in step with "usable" in the JSON form, where an
            // unreadable certificate also gives false.
            switch (v) {
                case CertificateValidity::Valid:
                    out << "valid to " << cert_text(c, "validTo");
                    break;
                case CertificateValidity::Expired:
                    out << "expired on " << cert_text(c, "validTo") << "; not usable";
                    break;
                case CertificateValidity::NotYetValid:
                    out << "valid from " << cert_text(c, "validFrom") << "; not usable yet";
                    break;
                case CertificateValidity::Unknown:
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

// The record goes to `out` or to FILE, and the note for people to `err`, so `out` can be piped as
// pure JSON.
int command_demo_cert(const ParsedOptions& o, std::ostream& out, std::ostream& err) {
    if (!o.operands.empty()) return usage_error(err, "demo-cert", "demo-cert takes no FILE");
    const std::string output = o.value("--output");
    try {
        DemoCertificate cert = make_demo_certificate();
        std::string record = cert.record.dump(2) + "\n";
        if (output.empty()) {
            out << record;
        } else {
            // As outputs are written: a link planted at FILE is replaced, not followed.
            try {
                // Has its own handler so that a failed write is reported with the output's name
                // and not as a failure to create the certificate.
                write_file_atomically(output, record);
            } catch (const std::exception& e) {
                err << "brenvald-sign: cannot write " << output << ": " << e.what() << "\n";
                return 1;
            }
        }
        if (o.verbosity != Verbosity::Quiet)
            err << "Created a TEST certificate, not for real signatures: " << cert.subject
                << ", thumbprint " << cert.thumbprint << "\n"
                << "Its private key is in " << cert.key_file << " (the certificate store "
                << cert.store << "), and its copy in " << cert.root_file
                << " makes it trusted; remove both files to remove the certificate.\n";
        return 0;
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot create the demo certificate: " << e.what() << "\n";
        return 1;
    }
}

int command_version(const ParsedOptions& o, std::ostream& out, std::ostream& err) {
    if (!o.operands.empty()) return usage_error(err, "version", "version takes no FILE");
    out << version_text();
    return kExitOk;
}

int command_help(const ParsedOptions& o, std::ostream& out, std::ostream& err) {
    if (o.operands.empty()) {
        out << full_usage();
        return kExitOk;
    }
    // More than one operand leaves `text` null without a lookup, and the error then names the last
    // one: "help sign foo" answers "no command foo".
    const char* text = o.operands.size() == 1 ? command_usage(o.operands[0]) : nullptr;
    if (!text) return usage_error(err, "help", "no command " + o.operands.back());
    out << text;
    return kExitOk;
}


// For {"-v", "sign", "a.pdf"} the loop below stops at index 1, the command is "sign", and {"-v",
// "a.pdf"} is what gets parsed with that command's options.
int run_console(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, const std::function<std::string()>& select_pdf_file) {
    setup_logging();
    if (args.empty()) {
        // The dialogue's console shows the engine's log as it always did.
        root_logger().set_level(LogLevel::Info);
        set_console_log_levels(LogLevel::NotSet, LogLevel::Error);
        // The empty braces leave select_certificate unset, which makes the dialogue use the
        // PowerShell chooser.
        DialogueIo io{in, out, select_pdf_file, [] { return std::time(nullptr); }, {}, &err};
        // Stands in for a missing dialog so that the call raises a readable message, which the
        // dialogue prints as its error, where an empty std::function would raise
        // bad_function_call.
        if (!io.select_pdf_file)
            io.select_pdf_file = []() -> std::string {
                throw Error(ErrorCode::General, "No file dialog is available");
            };
        // The dialogue tells its outcome on `out` only, so the status is kExitOk even when nothing
        // was signed.
        run_signing_dialogue(io);
        return kExitOk;
    }
    // Options of every command may come before it too: `brenvald-sign -v sign ...`.
    std::vector<std::string> before;
    std::size_t at = 0;
    for (; at < args.size(); ++at) {
        const std::string& a = args[at];
        if (a != "-q" && a != "--quiet" && a != "-v" && a != "--verbose" && a != "--debug") break;
        before.push_back(a);
    }
    // Only verbosity options were given, so there is no args[at] to read below.
    if (at == args.size()) return usage_error(err, "", "no command");
    const std::string& command = args[at];
    std::vector<std::string> rest(before);
    rest.insert(rest.end(), args.begin() + static_cast<long>(at) + 1, args.end());

    // Covers help asked for in place of a command. After a command name, it is the parser that
    // sets `help`, and that command's own usage is shown.
    if (command == "--help" || command == "-h") {
        out << full_usage();
        return kExitOk;
    }
    const ConsoleCommand* c = find_console_command(command == "--version" ? "version" : command);
    if (!c) {
        // A lone "-" counts as a command name, and the size test also keeps an empty argument from
        // being indexed.
        if (command.size() > 1 && command[0] == '-')
            return usage_error(err, "", "unknown option " + command);
        return usage_error(err, "", "unknown command " + command);
    }
    std::string problem;
    std::optional<ParsedOptions> o = parse_options(rest, c->options, problem);
    if (!o) return usage_error(err, c->name, problem);
    // Answered before the handler runs, so asking for help does not trip over a missing FILE.
    if (o->help) {
        out << c->usage;
        return kExitOk;
    }
    apply_verbosity(o->verbosity);
    return c->run(*o, out, err);
}

}  // namespace brenvald
