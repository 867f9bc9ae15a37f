/*
 * Runs the console's commands on the streams it is given, choosing the command by the first
 * argument. sign turns its arguments into a list of documents, hands the whole list to
 * sign_group() in one call and learns each file's result through a hook. demo-cert makes a
 * certificate and writes the record that sign later reads with --cert-info. Results go to `out`
 * and messages to `err`, and every command returns the exit status: 0 for success, 1 for a
 * failure, 2 for bad usage.
 */
#include "console_commands.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "batch_runner.h"
#include "cert_store.h"
#include "certificate_info.h"
#include "encoding.h"
#include "logging.h"

namespace brenvald {

namespace {

constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage:\n"
    "  brenvald-sign sign --cert-info CERT.json [--parallel | --on-top] FILE...\n"
    "      Signs each FILE to FILE.signed. Without an option every FILE gets a first\n"
    "      signature; --parallel adds a signature beside those of a signed document,\n"
    "      --on-top signs a signed document as a whole.\n"
    "  brenvald-sign demo-cert [--output FILE]\n"
    "      Creates a self-signed TEST certificate with its key in the certificate\n"
    "      store and writes its certificate record (JSON) to standard output or FILE.\n";

// Returns the exit status, so a caller can print the problem and leave in one statement. Without a
// problem only the usage text is printed.
int usage(std::ostream& err, const std::string& problem = {}) {
    if (!problem.empty()) err << "brenvald-sign: " << problem << "\n";
    err << kUsage;
    return kUsageError;
}

// Prints the reason itself when it returns false, so the caller only has to stop. `info` may then
// already hold the parsed value and must not be used.
bool read_cert_info(const std::string& path, CertificateInfo& info, std::ostream& err) {
    try {
        Bytes data = read_file(path);
        info = CertificateInfo::parse(as_text(data));
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot read the certificate record " << path << ": " << e.what()
            << "\n";
        return false;
    }
    // Text such as "[]" or "5" is valid JSON and parses without an exception, so the kind of value
    // needs its own check.
    if (!info.is_object()) {
        err << "brenvald-sign: the certificate record " << path << " is not a JSON object\n";
        return false;
    }
    return true;
}

// args[0] is the command's name, so parsing starts at 1. The arguments are checked in full before
// the record is read, so bad usage returns 2 without touching a file.
int command_sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string cert_path;
    SignatureType type = SignatureType::Regular;
    bool type_given = false;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--cert-info") {
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with a dash.
            if (++i >= args.size()) return usage(err, "--cert-info needs a file");
            cert_path = args[i];
        } else if (a == "--parallel" || a == "--on-top") {
            // One flag covers both options, so giving the same one twice is refused too.
            if (type_given) return usage(err, "choose one of --parallel and --on-top");
            type = a == "--parallel" ? SignatureType::Parallel : SignatureType::OnTop;
            type_given = true;
        } else if (a == "--") {
            // Everything after "--" is a file, which lets a name begin with a dash: in `sign --
            // -a.pdf`, i is 1 and the copy starts at index 2.
            files.insert(files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here; it is taken as a file name.
            return usage(err, "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (cert_path.empty()) return usage(err, "sign needs --cert-info CERT.json");
    if (files.empty()) return usage(err, "sign needs at least one FILE");

    CertificateInfo cert_info;
    if (!read_cert_info(cert_path, cert_info, err)) return 1;

    std::vector<GroupDocument> documents;
    // The index serves as the document's id, and the hook below uses its index to find the same
    // entry again, so the list must not change while sign_group() runs.
    for (std::size_t i = 0; i < files.size(); ++i)
        documents.push_back({std::to_string(i), files[i], files[i] + ".signed"});

    std::size_t failed = 0;
    GroupHooks hooks;
    // Holds references to `documents`, `out` and `failed`, so the hook must not be called after
    // this function returns.
    hooks.signed_one = [&](std::size_t i, bool ok) {
        const GroupDocument& d = documents[i];
        if (ok) {
            out << "Signed: " << d.path << " -> " << d.output_path << "\n";
        } else {
            out << "Failed: " << d.path << "\n";
            ++failed;
        }
        // Shows each result as soon as it is known, also when the output goes to a pipe or a file.
        out.flush();
    };
    sign_group(type, documents, cert_info, hooks);
    // The status rests on what the hook counted: one failed file is enough for 1, even if the
    // others were signed.
    return failed == 0 ? 0 : 1;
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
        auto store = cert_store_dir();
        StoreCertificate cert = create_demo_certificate(store);
        std::string record = certificate_record(cert).dump(2) + "\n";
        if (output.empty()) {
            out << record;
        } else {
            std::ofstream f(output, std::ios::binary);
            f << record;
            f.close();
            // Checked after close(), because buffered data may reach the disk only then. The
            // stream's state also remembers a failed open or write, so this one test covers all
            // three.
            if (!f) {
                err << "brenvald-sign: cannot write " << output << "\n";
                return 1;
            }
        }
        // Goes to `err` so that `out` carries nothing but the JSON record and can be redirected
        // into a file for --cert-info.
        err << "Created a TEST certificate (not for real signatures) in " << store.u8string()
            << ": " << cert.subject() << ", thumbprint " << cert.thumbprint() << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "brenvald-sign: cannot create the demo certificate: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

// Logging is set up before any command runs. Requested help goes to `out` with status 0; the same
// text after a mistake, or without arguments, goes to `err` with status 2.
int run_console(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
    (void)in;
    setup_logging();
    if (args.empty()) return usage(err);
    const std::string& command = args[0];
    if (command == "sign") return command_sign(args, out, err);
    if (command == "demo-cert") return command_demo_cert(args, out, err);
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return 0;
    }
    return usage(err, "unknown command " + command);
}

}  // namespace brenvald
