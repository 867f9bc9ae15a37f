// Pictures of the verification result dialog for the typical outcomes and of
// the certificate, About and Help dialogs, rendered offscreen.
// Usage: dialog_screenshots DIR (writes DIR/NN-name.png).

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brenvald/signing_gui/application_defaults.h"
#include "brenvald/signing_gui/certificate_viewer.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/main_window.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "tools/screenshots/screenshot_support.h"
#include "tests/support/test_certificates.h"
#include "tests/support/verification_samples.h"

namespace fs = std::filesystem;
using namespace brenvald;
using brenvald::testing::result;
using brenvald::testing::signer;
using brenvald::testing::with_failure;
using brenvald::testing::with_reason;
using brenvald::testing::with_trust;

using brenvald::testing::settle;

namespace {

// Builds one dialog per outcome and hands each to `take` in turn. The order of the calls fixes the
// numbers in the file names, so a picture inserted in the middle renumbers those after it. A
// failure leaves by exception; the only return value is 0.
int run(const fs::path& dir) {
    fs::create_directories(dir);
    int count = 0;
    // Takes ownership of `made`: the dialog must come from `new` with no parent, and is deleted
    // when the call ends, also when the save throws. Dialogs are therefore shown one at a time.
    auto take = [&](QDialog* made, const std::string& name) {
        std::unique_ptr<QDialog> dialog(made);
        dialog->show();
        settle();
        ++count;
        // Padded to two digits so that the names sort in the order taken: 1 gives "01", 10 stays
        // "10". The first file is 01-verification-not-signed.png.
        const std::string number = (count < 10 ? "0" : "") + std::to_string(count);
        const fs::path file = dir / (number + "-" + name + ".png");
        // `save` reports failure only by returning false. The throw ends the whole run; pictures
        // already written stay in the folder.
        if (!dialog->grab().save(QString::fromStdString(file.string()), "PNG"))
            throw std::runtime_error("cannot write " + file.string());
        dialog->close();
        std::printf("%s\n", file.string().c_str());
    };

    const std::string subject_a = "CN=ישראל ישראלי, O=משרד לדוגמה, C=IL";
    const std::string subject_b = "CN=דנה לוי, O=רשות המסים, C=IL";
    // Israeli authorities carry Hebrew names inside Latin distinguished names.
    const std::string issuing = "CN=Example Issuing CA, O=Example CA, C=IL";
    const std::string root = "CN=משרד הבדיקות CA, O=Office, C=IL";
    // Marks an entry as trusted, with a chain listed from the signer's certificate up to the root.
    // `subject` must be the one given to `signer`, or the chain would start at somebody else's
    // certificate. `root` appears three times: in the message, as the chain's end and as the
    // reason's detail.
    auto trusted = [&](SignerEntry e, const std::string& subject) {
        return with_reason(
            with_trust(std::move(e), "trusted", "chains to " + root, {subject, issuing, root}),
            "chains_to", root);
    };
    take(new VerificationResultDialog(
             result(false, false, "הקובץ אינו חתום בפורמט תקין", {}, "single"),
             "/home/user/מסמכים/חוזה שכירות.pdf", nullptr),
         "verification-not-signed");
    // One payload character changed after signing.
    take(new VerificationResultDialog(
             result(true, false, "נמצאו חתימות לא תקינות במסמך",
                    {with_failure(signer(1, "ישראל ישראלי", "משרד לדוגמה", false, subject_a),
                                  kFailureContentChanged)},
                    "single"),
             "/home/user/מסמכים/הצעת מחיר.pdf.signed", nullptr),
         "verification-invalid");
    take(new VerificationResultDialog(
             result(true, true, std::nullopt,
                    {trusted(signer(1, "ישראל ישראלי", "משרד לדוגמה", true, subject_a), subject_a),
                     trusted(signer(2, "דנה לוי", "רשות המסים", true, subject_b), subject_b)},
                    "parallel"),
             "/home/user/מסמכים/אישור.pdf.signed", nullptr),
         "verification-two-signers");
    // The same two people as in the parallel case, in the opposite order. The path ends in
    // ".signed" twice, once for each signing.
    take(new VerificationResultDialog(
             result(true, true, std::nullopt,
                    {trusted(signer(1, "דנה לוי", "רשות המסים", true, subject_b, 2), subject_b),
                     trusted(signer(2, "ישראל ישראלי", "משרד לדוגמה", true, subject_a, 1, true),
                             subject_a)},
                    "on_top"),
             "/home/user/מסמכים/אישור.pdf.signed.signed", nullptr),
         "verification-on-top");
    // A certificate anyone could have made: the signature holds, the name does not.
    take(new VerificationResultDialog(
             result(
                 true, true, std::nullopt,
                 {with_reason(with_trust(signer(1, "ישראל ישראלי", "משרד לדוגמה", true, subject_a),
                                         "untrusted", "self-signed certificate, not a trust anchor",
                                         {subject_a}),
                              "self_signed", subject_a)},
                 "single"),
             "/home/user/מסמכים/הוראת תשלום.pdf.signed", nullptr),
         "verification-untrusted");

    // Fixed text instead of a generated certificate, so the dates don't move with the day of the
    // run. They are written month first, as 12/31/2027 shows.
    const CertificateInfo info = {{"success", true},
                                  {"subject", subject_a},
                                  {"issuer", "CN=Example Issuing CA, O=Example CA, C=IL"},
                                  {"thumbprint", "3F2A9C0D5E"},
                                  {"validFrom", "1/3/2026 7:12:01 PM"},
                                  {"validTo", "12/31/2027 11:59:59 PM"}};
    take(new CertificateDialog(info, nullptr), "certificate");

    // One signer's certificate, opened from the verification dialog's row.
    {
        TestCertOptions ca_options;
        ca_options.subject = {{"C", "IL"}, {"O", "Example CA"}, {"CN", "Example Issuing CA"}};
        ca_options.ca = true;
        const StoreCertificate ca = make_test_certificate(ca_options);
        TestCertOptions options;
        options.subject = {{"C", "IL"}, {"O", "משרד לדוגמה"}, {"CN", "ישראל ישראלי"}};
        // Holds only the address of `ca`, which must therefore be made first and still exist when
        // `make_test_certificate` reads these options.
        options.issued_by = &ca;
        options.serial_hex = "0A1B2C3D4E5F";
        const StoreCertificate made = make_test_certificate(options);
        // Both names are read back from the generated certificates, so the entry's text agrees
        // with the certificate attached below.
        SignerEntry entry = with_trust(signer(1, "ישראל ישראלי", "משרד לדוגמה", true, made.subject()),
                                       "trusted", "", {made.subject(), ca.subject()});
        // `made.cert` and `entry.certificate` each free the same X509 when they go. The extra
        // reference gives each its own to release; without it the second release would touch freed
        // memory.
        X509_up_ref(made.cert.get());
        entry.certificate.reset(made.cert.get(), X509_free);
        // `take` deletes the dialog before it returns, so `entry` outlives it.
        take(new SignerCertificateDialog(entry, nullptr), "signer-certificate");
    }
    take(new AboutDialog(nullptr), "about");
    // The ninth and last picture, 09-help.png.
    take(new HelpDialog(nullptr), "help");
    return 0;
}

}  // namespace

// No dialog can be built before a QApplication exists, and none is created here, so `run` is
// passed on as a callback instead of being called directly.
int main(int argc, char** argv) {
    return brenvald::testing::screenshot_main(argc, argv, run);
}
