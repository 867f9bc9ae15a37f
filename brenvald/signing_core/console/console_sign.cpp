#include "brenvald/signing_core/console/console_sign.h"

#include <openssl/x509.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>

#include "brenvald/common/certificate_info.h"
#include "brenvald/common/error.h"
#include "brenvald/common/files.h"
#include "brenvald/signing_core/batch_runner.h"
#include "brenvald/signing_core/certificate_check.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_core/console/console_interrupt.h"
#include "brenvald/signing_core/console/console_options.h"
#include "brenvald/signing_core/console/console_usage.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/signer_error.h"
#include "brenvald/signing_core/windows_crypto_signer.h"

namespace brenvald {

namespace {

namespace fs = std::filesystem;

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

bool find_by_thumbprint(const std::string& thumbprint, CertificateInfo& cert_info,
                        std::ostream& err) {
    std::optional<std::string> digits = normalise_thumbprint(thumbprint);
    if (!digits) {
        err << "brenvald-sign: the thumbprint " << thumbprint
            << " is not hexadecimal (pairs of digits may be separated by ':' or spaces)\n";
        return false;
    }
    if (digits->size() != 40) {
        err << "brenvald-sign: the thumbprint " << thumbprint << " has " << digits->size()
            << " hexadecimal digits; a thumbprint, the certificate's SHA-1 fingerprint, has 40\n";
        return false;
    }
    try {
        std::vector<CertificateInfo> found = find_store_certificates(*digits);
        if (found.empty()) {
            err << "brenvald-sign: no certificate with thumbprint " << *digits << " in the store\n";
            return false;
        }
        cert_info = found.front();
        check_certificate_record(cert_info);
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot look up the certificate: " << e.what() << "\n";
        return false;
    }
    // The signing script looks for certificates valid now only and would
    // answer just "Certificate not found".
    CertificateValidity v = certificate_validity_now(cert_info);
    if (v == CertificateValidity::Expired || v == CertificateValidity::NotYetValid) {
        err << "brenvald-sign: the certificate " << *digits << " ("
            << cert_text(cert_info, "subject") << ") "
            << (v == CertificateValidity::Expired
                    ? "expired on " + cert_text(cert_info, "validTo")
                    : "is not valid before " + cert_text(cert_info, "validFrom"))
            << "; it cannot sign\n";
        return false;
    }
    return true;
}

enum class Status { Pending, Signed, Failed, NotReached };

struct Document {
    std::string path;
    std::string output;
    Status status = Status::Pending;
    std::optional<ErrorCode> code;
    std::string reason;
    std::optional<int> pin_tries_left;  // after a wrong PIN, when the card told
    bool in_group = false;
    bool reported = false;
};

// The reason a Failed line gives, chosen by the failure's code; the engine's
// English message where it says it best. A document of a batch whose signer
// run failed gives the run's failure, its cause.
std::string reason_for(ErrorCode code, const std::string& message, const Document& d) {
    switch (code) {
        case ErrorCode::NotSignedDocument:
            return "not a signed document, so a further signature cannot be added";
        case ErrorCode::OutputExists:
            return shown(d.output) + " exists; --force replaces it";
        case ErrorCode::FileEmpty:
            return "the file is empty";
        case ErrorCode::WrongPin:
            return d.pin_tries_left == 1
                       ? "the card refused the PIN; the next try is the last before the card "
                         "locks its PIN"
                       : "the card refused the PIN";
        case ErrorCode::PinLocked:
            return "the PIN of the card is locked";
        case ErrorCode::PinCancelled:
            return "the PIN prompt was cancelled";
        case ErrorCode::CardMissing:
            return "no smart card, or it was removed";
        case ErrorCode::CertificateUntrusted:
            return "the certificate is not trusted for signing on this computer: its chain does "
                   "not reach a trusted root";
        case ErrorCode::CertificateNotFound:
            return "the certificate is not in the certificate store";
        case ErrorCode::PrivateFolderFull:
            return "the private folder for the signing run's files is full: " + message;
        case ErrorCode::PrivateFolderUnusable:
            return "no private folder for the signing run's files can be used: " + message;
        case ErrorCode::DocumentChanged:
            return "the file changed while it was being signed";
        case ErrorCode::DoctypeNotAllowed:
            return "the document has a document type declaration (DOCTYPE); these are not allowed";
        case ErrorCode::FileNameControlCharacter:
            return "the file name holds a control character, which cannot go into the signed "
                   "document; rename the file";
        case ErrorCode::SignedBySameCertificate:
            return "this certificate has already signed this document; a parallel signature by "
                   "it would add nothing";
        case ErrorCode::Cancelled:
            return "the run was stopped";
        default:
            return message.empty() ? std::string("signing failed") : message;
    }
}
std::string reason_for(const Error& e, const Document& d) {
    const Error& cause = e.root_cause();
    return reason_for(cause.code(), cause.what(), d);
}

const char* status_name(Status s) {
    switch (s) {
        case Status::Signed:
            return "signed";
        case Status::Failed:
            return "failed";
        case Status::NotReached:
            return "not_reached";
        case Status::Pending:
            break;
    }
    return "pending";
}

class Reporter {
  public:
    Reporter(std::ostream& out, bool json, Verbosity v, const std::string& signer)
        : out_(out), json_(json), verbosity_(v), signer_(signer) {}

    void report(Document& d) {
        d.reported = true;
        if (json_) {
            nlohmann::ordered_json line;
            line["path"] = d.path;
            line["output"] = d.output;
            line["status"] = status_name(d.status);
            line["reason"] = d.status == Status::Failed ? nlohmann::ordered_json(d.reason)
                                                        : nlohmann::ordered_json();
            line["code"] = d.code ? nlohmann::ordered_json(error_code_name(*d.code))
                                  : nlohmann::ordered_json();
            line["signer"] = signer_;
            // How many PIN tries the card has left, when it said (1: the next is the last).
            line["pin_tries_left"] = d.pin_tries_left ? nlohmann::ordered_json(*d.pin_tries_left)
                                                      : nlohmann::ordered_json();
            out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                 << "\n";
        } else if (d.status == Status::Signed) {
            if (verbosity_ != Verbosity::Quiet)
                out_ << "Signed: " << shown(d.path) << " -> " << shown(d.output) << "\n";
        } else if (d.status == Status::Failed) {
            out_ << "Failed: " << shown(d.path) << ": " << d.reason << "\n";
        } else {
            out_ << "Not reached: " << shown(d.path) << "\n";
        }
        out_.flush();
    }

  private:
    std::ostream& out_;
    bool json_;
    Verbosity verbosity_;
    std::string signer_;
};

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(utf8_path(a), utf8_path(b), ec);
}

}  // namespace

CertificateValidity certificate_validity_now(const CertificateInfo& record) {
    Bytes der = base64_decode(cert_text(record, "certificate"));
    const unsigned char* p = der.data();
    X509* x = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) return CertificateValidity::Unknown;
    CertificateValidity v = CertificateValidity::Valid;
    if (X509_cmp_current_time(X509_get0_notAfter(x)) < 0)
        v = CertificateValidity::Expired;
    else if (X509_cmp_current_time(X509_get0_notBefore(x)) > 0)
        v = CertificateValidity::NotYetValid;
    X509_free(x);
    return v;
}

int command_sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string problem;
    std::optional<ParsedOptions> o = parse_options(args,
                                                   {{"--cert-info", 0, true},
                                                    {"--cert", 0, true},
                                                    {"--parallel", 0, false},
                                                    {"--on-top", 0, false},
                                                    {"--require-choice", 0, false},
                                                    {"--output", 'o', true},
                                                    {"--output-dir", 0, true},
                                                    {"--force", 'f', false},
                                                    {"--algorithm", 0, true},
                                                    {"--json", 0, false}},
                                                   problem);
    if (!o) return usage_error(err, "sign", problem);
    if (o->help) {
        out << command_usage("sign");
        return kExitOk;
    }
    apply_verbosity(o->verbosity);
    if (o->has("--parallel") && o->has("--on-top"))
        return usage_error(err, "sign", "choose one of --parallel and --on-top");
    if (o->has("--cert-info") == o->has("--cert"))
        return usage_error(err, "sign", "give one of --cert-info CERT.json and --cert THUMBPRINT");
    const std::vector<std::string>& files = o->operands;
    if (files.empty()) return usage_error(err, "sign", "no FILE to sign");
    if (o->has("--output") && o->has("--output-dir"))
        return usage_error(err, "sign", "choose one of --output and --output-dir");
    if (o->has("--output") && files.size() != 1)
        return usage_error(err, "sign",
                           "--output takes one FILE; --output-dir DIR takes several");
    const SignatureType type = o->has("--parallel") ? SignatureType::Parallel
                               : o->has("--on-top") ? SignatureType::OnTop
                                                    : SignatureType::Regular;
    const bool force = o->has("--force");
    SigningRun run;
    if (o->has("--algorithm")) {
        std::optional<SignatureAlgorithm> algorithm =
            signature_algorithm_named(o->value("--algorithm"));
        if (!algorithm)
            return usage_error(err, "sign",
                               "unknown --algorithm " + o->value("--algorithm") + ": give one of " +
                                   signature_algorithm_names());
        run.algorithm = *algorithm;
    }

    std::vector<Document> documents;
    std::set<std::string> outputs;
    for (const std::string& f : files) {
        Document d;
        d.path = f;
        if (o->has("--output")) {
            d.output = o->value("--output");
        } else if (o->has("--output-dir")) {
            d.output = (utf8_path(o->value("--output-dir")) /
                        utf8_path(file_name_of(f) + ".signed"))
                           .u8string();
        } else {
            d.output = f + ".signed";
        }
        // Two documents of one run never go to one file: the second would
        // replace the first.
        if (!outputs.insert(fs::absolute(utf8_path(d.output)).lexically_normal().u8string())
                 .second)
            return usage_error(err, "sign", "two FILEs would be signed to " + d.output);
        documents.push_back(std::move(d));
    }
    if (o->has("--output-dir")) {
        std::error_code ec;
        if (!fs::is_directory(utf8_path(o->value("--output-dir")), ec)) {
            err << "brenvald-sign: the output folder " << o->value("--output-dir")
                << " is not a folder\n";
            return kExitFailed;
        }
    }

    // A signed document without a choice gets a first signature of its own:
    // a choice, not a fault, but worth a word; a script may demand the choice.
    if (type == SignatureType::Regular) {
        for (const Document& d : documents) {
            if (!is_signed_document(d.path)) continue;
            if (o->has("--require-choice"))
                return usage_error(err, "sign",
                                   shown(d.path) +
                                       " is a signed document: give --parallel to sign beside its "
                                       "signatures or --on-top to sign it as a whole");
            if (o->verbosity != Verbosity::Quiet)
                err << "brenvald-sign: " << shown(d.path)
                    << " is already a signed document; it is wrapped as a new document (--parallel "
                       "signs beside its signatures, --on-top signs it as a whole)\n";
        }
    }

    CertificateInfo cert_info;
    if (o->has("--cert-info")) {
        if (!read_cert_info(o->value("--cert-info"), cert_info, err)) return kExitFailed;
    } else if (!find_by_thumbprint(o->value("--cert"), cert_info, err)) {
        return kExitFailed;
    }

    // The signer's lock, held to the end of the run, so that a second run
    // over the same files decides which outputs exist only once this one has
    // put its own in place. An interrupt while it waits ends the run as soon
    // as it has the lock, before the card.
    InterruptFlag interrupt;
    std::optional<ScriptRunLock> run_lock;
    try {
        run_lock.emplace(per_user_temp_dir(), kDataSignerScript, kWaitingForSigning);
    } catch (const std::exception& e) {
        err << "brenvald-sign: " << e.what() << "\n";
        return kExitFailed;
    }

    // What can be refused without the card is refused before it.
    std::vector<GroupDocument> group;
    std::vector<std::size_t> of_group;  // the document of each group entry
    for (std::size_t i = 0; i < documents.size(); ++i) {
        Document& d = documents[i];
        std::error_code ec;
        std::optional<Unreadable> unreadable = why_unreadable(d.path);
        if (unreadable) {
            d.status = Status::Failed;
            d.code = unreadable->code;
            d.reason = unreadable->reason;
        } else if (fs::file_size(utf8_path(d.path), ec) == 0 && !ec) {
            d.status = Status::Failed;
            d.code = ErrorCode::FileEmpty;
            d.reason = reason_for(ErrorCode::FileEmpty, "", d);
        } else if (type != SignatureType::Regular && !is_signed_document(d.path)) {
            d.status = Status::Failed;
            d.code = ErrorCode::NotSignedDocument;
            d.reason = reason_for(ErrorCode::NotSignedDocument, "", d);
        } else if (same_file(d.path, d.output)) {
            d.status = Status::Failed;
            d.code = ErrorCode::OutputExists;
            d.reason = "the output would replace the input";
        } else if (!force && fs::symlink_status(utf8_path(d.output), ec).type() !=
                                 fs::file_type::not_found) {
            d.status = Status::Failed;
            d.code = ErrorCode::OutputExists;
            d.reason = reason_for(ErrorCode::OutputExists, "", d);
        } else {
            d.in_group = true;
            of_group.push_back(i);
            group.push_back({std::to_string(i), d.path, d.output, force});
        }
    }

    Reporter reporter(out, o->has("--json"), o->verbosity, cert_text(cert_info, "subject"));
    // Lines in the order of the FILEs: those refused before the run come
    // out as the run reaches their place.
    std::size_t next = 0;
    auto report_up_to = [&](std::size_t end) {
        for (; next < end; ++next)
            if (documents[next].status != Status::Pending) reporter.report(documents[next]);
    };

    GroupHooks hooks;
    hooks.stop_requested = [&](GroupStep, std::size_t) { return interrupt.raised(); };
    hooks.finished_one = [&](std::size_t g, const SignResult& result) {
        Document& d = documents[of_group[g]];
        report_up_to(of_group[g]);
        if (result) {
            d.status = Status::Signed;
        } else {
            d.status = Status::Failed;
            d.code = result.code();
            d.pin_tries_left = result.pin_tries_left;
            d.reason = result.error ? reason_for(*result.error, d)
                                    : reason_for(result.code(), result.message(), d);
        }
        reporter.report(d);
        next = of_group[g] + 1;
    };
    hooks.sign_failed = [&](std::size_t g, const std::exception& e) {
        Document& d = documents[of_group[g]];
        report_up_to(of_group[g]);
        d.status = Status::Failed;
        d.code = error_code_of(e);
        d.pin_tries_left = pin_tries_left_of(e);
        auto* ours = dynamic_cast<const Error*>(&e);
        d.reason = ours ? reason_for(*ours, d) : reason_for(*d.code, e.what(), d);
        reporter.report(d);
        next = of_group[g] + 1;
    };
    try {
        if (!group.empty()) sign_group(type, group, cert_info, hooks, run);
    } catch (const std::exception& e) {
        err << "brenvald-sign: " << e.what() << "\n";
    }
    for (Document& d : documents)
        if (d.status == Status::Pending) d.status = Status::NotReached;
    report_up_to(documents.size());

    std::size_t signed_count = 0, failed = 0, not_reached = 0;
    for (const Document& d : documents) {
        signed_count += d.status == Status::Signed;
        failed += d.status == Status::Failed;
        not_reached += d.status == Status::NotReached;
    }
    if (o->verbosity != Verbosity::Quiet || failed || not_reached) {
        err << "Summary: " << signed_count << " signed, " << failed << " failed, " << not_reached
            << " not reached" << (interrupt.raised() ? " (interrupted)" : "") << "\n";
    }
    // 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP, as a shell counts them.
    if (interrupt.raised()) return 128 + interrupt.signal_number();
    return failed || not_reached ? kExitFailed : kExitOk;
}

}  // namespace brenvald
