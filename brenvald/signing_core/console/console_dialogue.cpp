/*
 * Leads a user through signing one file: debug mode, file, kind of signature, certificate, then
 * the call to sign_document. Each step of run() that cannot go on prints a message and returns,
 * while exceptions from any step end up in run_signing_dialogue, which prints them too. The first
 * answer sets DEBUG_MODE, which later decides on the extra log lines and on the trace after an
 * exception.
 */
#include "brenvald/signing_core/console/console_dialogue.h"
#include "brenvald/common/clock.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "brenvald/common/error.h"
#include "brenvald/common/logging.h"
#include "brenvald/common/text.h"
#include "brenvald/signing_core/certificate_selector.h"
#include "brenvald/signing_core/console/local_store.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/signing_operations.h"

namespace brenvald {

namespace {

// What the dialogue says before and after each kind of signing.
struct SigningTexts {
    // Both point to string literals, so copies of the struct need no care about lifetime.
    const char* intro;
    const char* done;
};

// The regular texts stand after the switch, so a value outside the enumerators also gets an
// answer.
SigningTexts signing_texts(SignatureType type) {
    switch (type) {
        case SignatureType::Parallel:
            return {"Adding parallel signature...", "Parallel signature added successfully"};
        case SignatureType::OnTop:
            return {"Adding signature on top of existing signature...",
                    "Signature on top of existing signature added successfully"};
        case SignatureType::Regular:
            break;
    }
    return {"Signing PDF with XMLDSig...",
            "PDF signed successfully using XMLDSig (wrapped in XML)"};
}

// The prompt has no newline, hence the flush before waiting. End of input raises instead of
// returning an empty answer; otherwise it would look like the user pressing Enter and accepting a
// default.
std::string ask(DialogueIo& io, const std::string& prompt) {
    io.out << prompt;
    io.out.flush();
    std::string answer;
    if (!std::getline(io.in, answer)) throw Error(ErrorCode::General, "EOF when reading a line");
    return answer;
}

#ifndef _WIN32
// The chooser's answer set beforehand for automated runs, when it is one
// that should have selected a certificate; empty otherwise. A selection that
// still says "No certificate was selected" was then not cancelled: the
// answer named no offered certificate.
std::string preset_choice_that_selects() {
    const char* preset = std::getenv("BRENVALD_CERT_CHOICE");
    if (!preset || !*preset || ascii_lower(preset) == "cancel") return {};
    return preset;
}
#endif

std::string field(const CertificateInfo& info, const char* key) {
    return cert_text(info, key, "Unknown");
}

void run(DialogueIo& io) {
    Logger& log = engine_logger();
    std::ostream& out = io.out;
    out << "PDF XMLDSig Signing Tool\n=======================\n";

    std::string debug = ask(io, "Enable debug mode? (y/n, default: n): ");
    // Only "y" or "Y" turns it on; "yes" does not. Both branches set the flag and the log level,
    // so nothing carries over from an earlier dialogue in the same process.
    if (ascii_lower(debug) == "y") {
        DEBUG_MODE = true;
        out << "Debug mode enabled - additional files will be created\n";
        log.set_level(LogLevel::Debug);
    } else {
        DEBUG_MODE = false;
        out << "Debug mode disabled\n";
        log.set_level(LogLevel::Info);
    }

    out << "Select a file to sign (PDF or .signed)...\n";
    out.flush();
    std::string path = io.select_pdf_file();
    if (path.empty()) {
        log.error("No file selected");
        out << "❌ No file selected. Exiting the program.\n";
        return;
    }
    log.info("Selected file: " + path);
    out << "Selected file: " << path << "\n";

    SignatureType type = SignatureType::Regular;
    if (is_signed_document(path)) {
        out << "\nThe selected file appears to be an already signed document.\n"
            << "Choose a signing method:\n"
            << "1. חתימה במקביל לחתימה (Parallel signature)\n"
            << "2. חתימה על חתימה (Signature on top of signature)\n"
            << "3. Cancel\n";
        // Everything except "1" and "2" cancels, including an empty answer, so a typing mistake
        // never signs.
        std::string choice = ask(io, "Enter your choice (1-3): ");
        if (choice == "1") {
            type = SignatureType::Parallel;
            out << "\nSelected: Parallel signature\n";
        } else if (choice == "2") {
            type = SignatureType::OnTop;
            out << "\nSelected: Signature on top of signature\n";
        } else {
            out << "Operation cancelled.\n";
            return;
        }
    } else {
        std::string message;
        std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path, &message), &std::fclose);
        char head[100];
        std::size_t n = f ? std::fread(head, 1, sizeof head, f.get()) : 0;
        // `f` is tested first because ferror needs an open file. When the open failed, `message`
        // was already filled by open_regular_file; only a failed read takes its text from errno.
        if (!f || std::ferror(f.get())) {
            if (f) message = std::string(std::strerror(errno)) + ": '" + path + "'";
            log.error("Error accessing file: " + message);
            out << "❌ Error accessing file: " << message << "\n";
            return;
        }
        // The length test keeps memcmp off bytes that were never read: a 3-byte file is simply no
        // PDF. The user may still go on, since this is only a warning.
        if (n < 4 || std::memcmp(head, "%PDF", 4) != 0) {
            log.warning("Selected file does not appear to be a valid PDF");
            out << "❌ Warning: The selected file does not appear to be a valid PDF.\n";
            if (ascii_lower(ask(io, "Continue anyway? (y/n): ")) != "y") return;
        }
    }

    out << "\nLaunching smart card certificate selector...\n";
    out.flush();
    std::optional<CertificateInfo> cert =
        io.select_certificate ? io.select_certificate() : run_powershell_certificate_selector();
    // No record at all is a different case from a record that reports a failure, which is handled
    // next and has its own error text.
    if (!cert) {
        log.error("Failed to select certificate");
        out << "❌ Failed to select certificate. Exiting the program.\n";
        return;
    }
    // Success must be the boolean true. A missing key, null or the string "true" counts as
    // failure, and the type is checked before get<bool>, which would raise on another type.
    auto success = cert->is_object() ? cert->find("success") : cert->end();
    if (!cert->is_object() || success == cert->end() || !success->is_boolean() ||
        !success->get<bool>()) {
        std::string error = cert_text(*cert, "error", "Unknown error");
        log.error("Certificate selection error: " + error);
#ifndef _WIN32
        const std::string preset = preset_choice_that_selects();
        // Without this the user would read that nothing was selected, though the cause is the
        // value of the variable.
        if (!preset.empty() && error == "No certificate was selected") {
            out << "❌ Error: BRENVALD_CERT_CHOICE is \"" << preset
                << "\", which names no offered certificate; nothing was selected\n";
            return;
        }
#endif
        out << "❌ Error: " << error << "\n";
        if (io.err && error == "No certificates with private keys found") {
            // Flushed first so that the hint appears after the error line when both streams go to
            // the same terminal.
            out.flush();
            explain_empty_store(*io.err);
        }
        return;
    }
    log.info("Certificate selected successfully");
    out << "\nSelected Certificate Information:\n"
        << "Subject: " << field(*cert, "subject") << "\n"
        << "Thumbprint: " << field(*cert, "thumbprint") << "\n"
        << "Issuer: " << field(*cert, "issuer") << "\n"
        << "Serial Number: " << field(*cert, "serialNumber") << "\n"
        << "Valid From: " << field(*cert, "validFrom") << "\n"
        << "Valid To: " << field(*cert, "validTo") << "\n";
    if (DEBUG_MODE.load()) {
        log.debug("Certificate Subject: " + field(*cert, "subject"));
        log.debug("Certificate Thumbprint: " + field(*cert, "thumbprint"));
        log.debug("Certificate Issuer: " + field(*cert, "issuer"));
    }

    // The time is read only now, so a stamp in the name reflects the moment of signing and not the
    // start of the dialogue.
    std::string output = dialogue_output_path(path, io.now());
    log.info("Output will be saved to: " + output);
    out << "\nOutput will be saved to: " << output << "\n";

    const SigningTexts texts = signing_texts(type);
    out << "\n" << texts.intro << "\n";
    out.flush();
    // A false result is reported below; an exception skips that and is reported by
    // run_signing_dialogue.
    const bool ok = sign_document(type, path, output, *cert);
    const std::string text = texts.done;
    if (ok) {
        log.info(text);
        out << "\n✅ " << text << "\n"
            << "✅ The signed file uses valid format with XmlDSig/CAdES signatures\n"
            << "✅ Signed file saved at: " << output << "\n";
    } else {
        log.error("Failed to sign document");
        out << "\n❌ Failed to sign document\n";
    }
}

}  // namespace

// "a.pdf" becomes "a.pdf.signed". An input that is already signed gets a time stamp in its name,
// which keeps the output from landing on the input.
std::string dialogue_output_path(const std::string& input_path, std::time_t now) {
    if (!ends_with_signed(input_path)) return input_path + ".signed";
    const std::tm tm = local_time(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    // ".signed" has 7 characters in any case: "contract.signed" has 15, so the first 8,
    // "contract", are kept. The new suffix is always lower case.
    return input_path.substr(0, input_path.size() - 7) + "_" + stamp + ".signed";
}

// Lets no std::exception out, so the caller needs no handler for them. The trace is added only in
// debug mode, and the final flush also serves the early returns of run().
void run_signing_dialogue(DialogueIo& io) {
    try {
        run(io);
    } catch (const std::exception& e) {
        engine_logger().error(std::string("Unexpected error: ") + e.what());
        io.out << "❌ Error: " << e.what() << "\n";
        if (DEBUG_MODE.load()) {
            std::string trace = diagnostic_trace(e, "main");
            engine_logger().error("Traceback: " + trace);
            io.out << trace << "\n";
        }
    }
    io.out.flush();
}

}  // namespace brenvald
