/*
 * Carries out the sign command, from its options to the exit status. The options become a
 * SignRequest, and each FILE becomes a Document whose status, code and reason the later steps fill
 * in. Usage errors are settled first, then the certificate, then the signer's lock; only under the
 * lock are documents refused or put into the group. sign_group reports back through hooks, which
 * record each result in its Document and print it in the order of the FILEs. The summary and the
 * exit status are counted from those same Documents.
 */
#include "brenvald/signing_core/console/console_sign.h"

#include <openssl/x509.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "brenvald/common/certificate_info.h"
#include "brenvald/common/error.h"
#include "brenvald/common/files.h"
#include "brenvald/common/text.h"
#include "brenvald/common/openssl_ptr.h"
#include "brenvald/signing_core/batch_runner.h"
#include "brenvald/signing_core/certificate_check.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_core/console/console_handlers.h"
#include "brenvald/signing_core/console/console_interrupt.h"
#include "brenvald/signing_core/console/console_options.h"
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
    // The mark is removed only at the start, and the text is trimmed again because spaces may
    // follow it; a mark elsewhere fails as a character that is not hexadecimal.
    if (text.rfind(lrm, 0) == 0) text = trim(text.substr(lrm.size()));
    char separator = 0;
    for (char c : text) {
        if (c == ':' || c == ' ') {
            // One kind of separator for the whole text: "AB:CD EF" is refused.
            if (separator && c != separator) return std::nullopt;
            separator = c;
        } else if (!is_hex_digit(c)) {
            return std::nullopt;
        }
    }
    // n pairs with separators between them take 3n - 1 characters, so the length plus one must
    // divide by three: "AB:CD" has 5, and 6 passes; "AB:C" has 4, and 5 does not. A full
    // thumbprint of 20 pairs takes 59.
    if (separator && (text.size() + 1) % 3 != 0) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            // Only between pairs: "AB:CD", never "A:BCD" or "AB::CD".
            if ((i + 1) % 3 != 0) return std::nullopt;
            continue;
        }
        // With a separator in use, every third place must hold one. "AB:CDEFG" has a fitting
        // length of 8 but a digit at index 5, and is refused here.
        if (separator && i % 3 == 2) return std::nullopt;
        digits += ascii_upper(text[i]);
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

// Reading and parsing, the JSON type and the record's content fail with separate messages, so the
// user can tell a missing file from a wrong one. On false the message is already written, and info
// may hold a record that was refused.
bool read_cert_info(const std::string& path, CertificateInfo& info, std::ostream& err) {
    try {
        Bytes data = read_file(path);
        info = CertificateInfo::parse(as_text(data));
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot read the certificate record " << path << ": " << e.what()
            << "\n";
        return false;
    }
    // Valid JSON may still be an array or a number; that is settled before the record check is
    // asked about its content.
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

// The bare digits of a thumbprint as given; nothing, with the problem, for a
// value that is no thumbprint at all (bad usage, not a failed look-up).
std::optional<std::string> thumbprint_digits(const std::string& thumbprint, std::string& problem) {
    std::optional<std::string> digits = normalise_thumbprint(thumbprint);
    if (!digits) {
        problem = "the thumbprint " + thumbprint +
                  " is not hexadecimal (pairs of digits may be separated by ':' or spaces)";
    } else if (digits->size() != 40) {
        problem = "the thumbprint " + thumbprint + " has " + std::to_string(digits->size()) +
                  " hexadecimal digits; a thumbprint, the certificate's SHA-1 fingerprint, has 40";
        // The caller tells failure by the empty result alone and reads the problem only then.
        digits.reset();
    }
    return digits;
}

bool find_by_thumbprint(const std::string& digits, CertificateInfo& cert_info,
                        std::ostream& err) {
    try {
        std::vector<CertificateInfo> found = find_store_certificates(digits);
        if (found.empty()) {
            err << "brenvald-sign: no certificate with thumbprint " << digits << " in the store\n";
            return false;
        }
        // When the store gives several records for the thumbprint, the first is used.
        cert_info = found.front();
        check_certificate_record(cert_info);
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot look up the certificate: " << e.what() << "\n";
        return false;
    }
    // The signing script looks for certificates valid now only and would
    // answer just "Certificate not found".
    CertificateValidity v = certificate_validity_now(cert_info);
    // Only a certain answer refuses: Unknown, for a certificate that could not be parsed, goes on
    // to the signing step.
    if (v == CertificateValidity::Expired || v == CertificateValidity::NotYetValid) {
        err << "brenvald-sign: the certificate " << digits << " ("
            << cert_text(cert_info, "subject") << ") "
            << (v == CertificateValidity::Expired
                    ? "expired on " + cert_text(cert_info, "validTo")
                    : "is not valid before " + cert_text(cert_info, "validFrom"))
            << "; it cannot sign\n";
        return false;
    }
    return true;
}

// A Document starts as Pending and moves once: to Failed when it is refused or its signing fails,
// to Signed by the finished hook, or to NotReached when the run ends without an answer for it.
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
        case ErrorCode::OutputInUse:
            return shown(d.output) + ": the file is open in another program; close it there and "
                   "sign again";
        case ErrorCode::WrongPin:
            // An empty count never equals 1, so the warning about the last try appears only when
            // the card gave that number; otherwise the plain sentence is used.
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
        case ErrorCode::CertificateOutOfDate:
            return "the certificate is expired or not yet valid, so it cannot sign";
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
        case ErrorCode::FileNameNotUtf8:
            return "the file name is not valid UTF-8, which the signed document cannot carry; "
                   "rename the file";
        case ErrorCode::CertificateLookupFailed:
            return "the certificate store could not be searched: " + message;
        case ErrorCode::PowerShellUnavailable:
            return "PowerShell cannot be started: " + message;
        case ErrorCode::SignedBySameCertificate:
            return "this certificate has already signed this document; a parallel signature by "
                   "it would add nothing";
        case ErrorCode::Cancelled:
            return "the run was stopped";
        default:
            // Codes without a sentence of their own fall back to the engine's message, and to a
            // fixed text when that is empty, so a Failed line never ends without a reason.
            return message.empty() ? std::string("signing failed") : message;
    }
}
std::string reason_for(const Error& e, const Document& d) {
    // Code and message are both taken from the root cause, so that the sentence chosen and the
    // detail added to it speak of the same failure.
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

// Writes one line per document, as JSON or as text. The status and, for a failure, the code and
// reason must be set before report is called, because the line is built from them at once and is
// not written again.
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
            // A default-made JSON value is null, so the keys are the same on every line and a
            // script need not test whether one is present.
            line["reason"] = d.status == Status::Failed ? nlohmann::ordered_json(d.reason)
                                                        : nlohmann::ordered_json();
            line["code"] = d.code ? nlohmann::ordered_json(error_code_name(*d.code))
                                  : nlohmann::ordered_json();
            line["signer"] = signer_;
            // How many PIN tries the card has left, when it said (1: the next is the last).
            line["pin_tries_left"] = d.pin_tries_left ? nlohmann::ordered_json(*d.pin_tries_left)
                                                      : nlohmann::ordered_json();
            // A path may hold bytes that are not valid UTF-8, for which dump would throw by
            // default; here they are written as the replacement character and the line still comes
            // out. The indent of -1 keeps each object on one line.
            out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                 << "\n";
        } else if (d.status == Status::Signed) {
            // Quiet drops the Signed lines from the text form only; with JSON a line is written
            // for each document reported.
            if (verbosity_ != Verbosity::Quiet)
                out_ << "Signed: " << shown(d.path) << " -> " << shown(d.output) << "\n";
        } else if (d.status == Status::Failed) {
            out_ << "Failed: " << shown(d.path) << ": " << d.reason << "\n";
        } else {
            out_ << "Not reached: " << shown(d.path) << "\n";
        }
        // Flushed after each document, so a script reading a pipe sees the result as it comes and
        // not when a buffer fills.
        out_.flush();
    }

  private:
    std::ostream& out_;
    bool json_;
    Verbosity verbosity_;
    std::string signer_;
};

// Compares the files themselves, not their names, so a link to the input is recognised as the
// input. An error, such as an output that does not exist yet, gives false.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(utf8_path(a), utf8_path(b), ec);
}

// What the command line asks of a run.
struct SignRequest {
    SignatureType type = SignatureType::Regular;
    bool force = false, json = false, require_choice = false;
    SignatureAlgorithm algorithm = kRsaSha1;
    Verbosity verbosity = Verbosity::Normal;
    std::string cert_info, thumbprint;  // one of them: a record's path or the bare digits
    std::string output, output_dir;     // at most one of them
    std::vector<std::string> files;
};

// The options: a request, or the exit status of a usage error.
std::optional<SignRequest> read_request(const ParsedOptions& o, std::ostream& err, int& status) {
    // Sets the status and returns the empty request together, so a caller that gets no request can
    // return the status as it stands.
    auto refuse = [&](const std::string& problem) -> std::optional<SignRequest> {
        status = usage_error(err, "sign", problem);
        return std::nullopt;
    };
    if (o.has("--parallel") && o.has("--on-top"))
        return refuse("choose one of --parallel and --on-top");
    // Equal answers mean both or neither was given, so this one test refuses both cases.
    if (o.has("--cert-info") == o.has("--cert"))
        return refuse("give one of --cert-info CERT.json and --cert THUMBPRINT");
    if (o.operands.empty()) return refuse("no FILE to sign");
    if (o.has("--output") && o.has("--output-dir"))
        return refuse("choose one of --output and --output-dir");
    if (o.has("--output") && o.operands.size() != 1)
        return refuse("--output takes one FILE; --output-dir DIR takes several");
    SignRequest r;
    if (o.has("--cert")) {
        std::string problem;
        std::optional<std::string> digits = thumbprint_digits(o.value("--cert"), problem);
        if (!digits) return refuse(problem);
        r.thumbprint = *digits;
    }
    r.cert_info = o.value("--cert-info");
    // Both options together were refused above, so the order of these tests decides nothing.
    r.type = o.has("--parallel") ? SignatureType::Parallel
             : o.has("--on-top") ? SignatureType::OnTop
                                 : SignatureType::Regular;
    if (o.has("--algorithm")) {
        std::optional<SignatureAlgorithm> algorithm =
            signature_algorithm_named(o.value("--algorithm"));
        if (!algorithm)
            return refuse("unknown --algorithm " + o.value("--algorithm") + ": give one of " +
                          signature_algorithm_names());
        r.algorithm = *algorithm;
    }
    r.force = o.has("--force");
    r.json = o.has("--json");
    r.require_choice = o.has("--require-choice");
    r.verbosity = o.verbosity;
    r.output = o.value("--output");
    r.output_dir = o.value("--output-dir");
    r.files = o.operands;
    return r;
}

// Each FILE with its output; two documents of one run never go to one file,
// where the second would replace the first.
std::optional<std::vector<Document>> plan_outputs(const SignRequest& r, std::ostream& err,
                                                  int& status) {
    std::vector<Document> documents;
    std::set<std::string> outputs;
    for (const std::string& f : r.files) {
        Document d;
        d.path = f;
        if (!r.output.empty())
            d.output = r.output;
        else if (!r.output_dir.empty())
            d.output = (utf8_path(r.output_dir) / utf8_path(file_name_of(f) + ".signed")).u8string();
        else
            d.output = f + ".signed";
        // The key is the absolute path with "." and ".." folded away by text alone, so it works
        // for outputs that do not exist yet. "a.pdf" and "./a.pdf" both lead to "a.pdf.signed" in
        // the current folder and are refused as a pair. Links are not followed here.
        if (!outputs.insert(fs::absolute(utf8_path(d.output)).lexically_normal().u8string())
                 .second) {
            status = usage_error(err, "sign", "two FILEs would be signed to " + d.output);
            return std::nullopt;
        }
        documents.push_back(std::move(d));
    }
    if (!r.output_dir.empty()) {
        std::error_code ec;
        // The folder must already be there; it is not created. This is a failed run with status 1,
        // not a usage error with status 2.
        if (!fs::is_directory(utf8_path(r.output_dir), ec)) {
            err << "brenvald-sign: the output folder " << r.output_dir << " is not a folder\n";
            status = kExitFailed;
            return std::nullopt;
        }
    }
    return documents;
}

// A signed document without a choice gets a first signature of its own: a
// choice, not a fault, but worth a word; a script may demand the choice.
// False, with the usage error's status, when it is demanded.
bool weigh_choices(const SignRequest& r, const std::vector<Document>& documents,
                   std::ostream& err, int& status) {
    // With --parallel or --on-top the choice has been made; group_documents then refuses the
    // inputs that are not signed documents.
    if (r.type != SignatureType::Regular) return true;
    for (const Document& d : documents) {
        if (!is_signed_document(d.path)) continue;
        if (r.require_choice) {
            status = usage_error(err, "sign",
                                 shown(d.path) +
                                     " is a signed document: give --parallel to sign beside its "
                                     "signatures or --on-top to sign it as a whole");
            return false;
        }
        if (r.verbosity != Verbosity::Quiet)
            err << "brenvald-sign: " << shown(d.path)
                << " is already a signed document; it is wrapped as a new document (--parallel "
                   "signs beside its signatures, --on-top signs it as a whole)\n";
    }
    return true;
}

// The certificate the run signs with: the record given, or the store's.
bool look_up_certificate(const SignRequest& r, CertificateInfo& cert_info, std::ostream& err) {
    if (!r.cert_info.empty()) return read_cert_info(r.cert_info, cert_info, err);
    return find_by_thumbprint(r.thumbprint, cert_info, err);
}

// Sets status, code and reason together, because the report prints all three for a failure. It
// serves both the refusals before the run and the failures during it.
void refuse(Document& d, ErrorCode code, std::string reason) {
    d.status = Status::Failed;
    d.code = code;
    d.reason = std::move(reason);
}

// What can be refused without the card is refused before it; the rest form
// the group, with the document of each group entry in `of_group`.
std::vector<GroupDocument> group_documents(std::vector<Document>& documents, const SignRequest& r,
                                           std::vector<std::size_t>& of_group) {
    std::vector<GroupDocument> group;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        Document& d = documents[i];
        std::error_code ec;
        // The order of the tests picks the reason shown when several apply. Readability comes
        // first, since the size and the signed form mean something only for a file that can be
        // opened.
        if (std::optional<Unreadable> unreadable = why_unreadable(d.path)) {
            refuse(d, unreadable->code, unreadable->reason);
        } else if (fs::file_size(utf8_path(d.path), ec) == 0 && !ec) {
            refuse(d, ErrorCode::FileEmpty, reason_for(ErrorCode::FileEmpty, "", d));
        } else if (r.type != SignatureType::Regular && !is_signed_document(d.path)) {
            refuse(d, ErrorCode::NotSignedDocument,
                   reason_for(ErrorCode::NotSignedDocument, "", d));
        } else if (same_file(d.path, d.output)) {
            refuse(d, ErrorCode::OutputExists, "the output would replace the input");
        } else if (!r.force && fs::symlink_status(utf8_path(d.output), ec).type() !=
                                   fs::file_type::not_found) {
            refuse(d, ErrorCode::OutputExists, reason_for(ErrorCode::OutputExists, "", d));
        } else {
            d.in_group = true;
            // Group positions and document positions drift apart once one is refused: of three
            // FILEs with the second refused, of_group is {0, 2}, and group entry 1 is document 2.
            // Both lists must grow together, as the hooks get only the group position.
            of_group.push_back(i);
            group.push_back({std::to_string(i), d.path, d.output, r.force});
        }
    }
    return group;
}

// Signs the group and reports every document, in the order of the FILEs:
// those refused before the run come out as the run reaches their place.
void sign_and_report(std::vector<Document>& documents, const std::vector<GroupDocument>& group,
                     const std::vector<std::size_t>& of_group, const SignRequest& r,
                     const CertificateInfo& cert_info, const InterruptFlag& interrupt,
                     std::ostream& out, std::ostream& err) {
    Reporter reporter(out, r.json, r.verbosity, cert_text(cert_info, "subject"));
    // The first document not yet passed by the reports; the lines before it are out.
    std::size_t next = 0;
    auto report_up_to = [&](std::size_t end) {
        for (; next < end; ++next)
            if (documents[next].status != Status::Pending) reporter.report(documents[next]);
    };
    // Brings out the refused documents that stand before this one, then records and reports it.
    // With FILEs A, B and C and B refused, the end of A moves next to 1; the end of C, group entry
    // 1, first reports B, then C, and moves next to 3. The order holds as long as the hooks come
    // in rising group order, once per entry.
    auto finish = [&](std::size_t g, const std::function<void(Document&)>& record) {
        Document& d = documents[of_group[g]];
        report_up_to(of_group[g]);
        // Must come before the report, which prints what this call stores.
        record(d);
        reporter.report(d);
        next = of_group[g] + 1;
    };

    GroupHooks hooks;
    // The signal handler only sets a number; this hook is how the run learns of it.
    hooks.stop_requested = [&](GroupStep, std::size_t) { return interrupt.raised(); };
    hooks.finished_one = [&](std::size_t g, const SignResult& result) {
        finish(g, [&](Document& d) {
            if (result) {
                d.status = Status::Signed;
                return;
            }
            // Stored before the reason is built, because reason_for reads it to choose the
            // wrong-PIN sentence.
            d.pin_tries_left = result.pin_tries_left;
            refuse(d, result.code(),
                   result.error ? reason_for(*result.error, d)
                                : reason_for(result.code(), result.message(), d));
        });
    };
    hooks.sign_failed = [&](std::size_t g, const std::exception& e) {
        finish(g, [&](Document& d) {
            d.pin_tries_left = pin_tries_left_of(e);
            // Only the program's own Error carries a chain of causes to follow; for another
            // exception the code is derived from it and its own text is used.
            auto* ours = dynamic_cast<const Error*>(&e);
            const ErrorCode code = error_code_of(e);
            refuse(d, code, ours ? reason_for(*ours, d) : reason_for(code, e.what(), d));
        });
    };
    try {
        SigningRun run;
        run.algorithm = r.algorithm;
        // With every document refused there is nothing to sign, so the signer is not started and
        // the refusals are still reported below.
        if (!group.empty()) sign_group(r.type, group, cert_info, hooks, run);
    } catch (const std::exception& e) {
        // The exception ends the signing but not the report: documents already finished keep their
        // results, and the rest are marked as not reached below.
        err << "brenvald-sign: " << e.what() << "\n";
    }
    // Has to precede the last report_up_to, which passes over documents that are still Pending.
    for (Document& d : documents)
        if (d.status == Status::Pending) d.status = Status::NotReached;
    report_up_to(documents.size());
}

// The summary on standard error (under -q only when something went wrong)
// and the exit status.
int summarise(const std::vector<Document>& documents, const InterruptFlag& interrupt, Verbosity v,
              std::ostream& err) {
    // Read once, so that the summary line and the exit status agree even if a signal arrives
    // between them.
    const bool interrupted = interrupt.raised();
    std::size_t signed_count = 0, failed = 0, not_reached = 0;
    for (const Document& d : documents) {
        signed_count += d.status == Status::Signed;
        failed += d.status == Status::Failed;
        not_reached += d.status == Status::NotReached;
    }
    if (v != Verbosity::Quiet || failed || not_reached)
        err << "Summary: " << signed_count << " signed, " << failed << " failed, " << not_reached
            << " not reached" << (interrupted ? " (interrupted)" : "") << "\n";
    // 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP, as a shell counts them.
    if (interrupted) return 128 + interrupt.signal_number();
    return failed || not_reached ? kExitFailed : kExitOk;
}

}  // namespace

// Reads the dates from the certificate itself, which the record carries as base64 of its DER form,
// and not from the record's validTo and validFrom texts. A certificate that cannot be parsed gives
// Unknown, leaving the decision to the caller.
CertificateValidity certificate_validity_now(const CertificateInfo& record) {
    const X509Ptr x = d2i<X509Ptr>(d2i_X509, base64_decode(cert_text(record, "certificate")),
                                   TrailingOctets::Allowed);
    if (!x) return CertificateValidity::Unknown;
    // The comparison is negative for a time at or before now and positive for a later one, so an
    // end date in the past means expired and a start date in the future means not yet valid.
    if (X509_cmp_current_time(X509_get0_notAfter(x.get())) < 0) return CertificateValidity::Expired;
    if (X509_cmp_current_time(X509_get0_notBefore(x.get())) > 0)
        return CertificateValidity::NotYetValid;
    return CertificateValidity::Valid;
}

// Each early step writes its own message and, where several statuses are possible, sets the one to
// return; nothing is printed to out before the documents are reported.
int command_sign(const ParsedOptions& o, std::ostream& out, std::ostream& err) {
    int status = kExitOk;
    std::optional<SignRequest> request = read_request(o, err, status);
    if (!request) return status;
    std::optional<std::vector<Document>> documents = plan_outputs(*request, err, status);
    if (!documents || !weigh_choices(*request, *documents, err, status)) return status;
    CertificateInfo cert_info;
    if (!look_up_certificate(*request, cert_info, err)) return kExitFailed;

    // The signer's lock, held to the end of the run, so that a second run
    // over the same files decides which outputs exist only once this one has
    // put its own in place. An interrupt while it waits ends the run as soon
    // as it has the lock, before the card.
    InterruptFlag interrupt;
    // Optional because taking the lock can throw, while the lock must outlive the try block.
    // Declared after the interrupt flag, it is released first, so the earlier signal handling
    // returns only once the lock is free.
    std::optional<ScriptRunLock> run_lock;
    try {
        run_lock.emplace(per_user_temp_dir(), kDataSignerScript, kWaitingForSigning);
    } catch (const std::exception& e) {
        err << "brenvald-sign: " << e.what() << "\n";
        return kExitFailed;
    }

    std::vector<std::size_t> of_group;
    std::vector<GroupDocument> group = group_documents(*documents, *request, of_group);
    sign_and_report(*documents, group, of_group, *request, cert_info, interrupt, out, err);
    return summarise(*documents, interrupt, request->verbosity, err);
}

}  // namespace brenvald
