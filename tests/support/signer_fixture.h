#pragma once
// A certificate store, a private temporary folder and the PowerShell stand-in,
// set up for one test. Certificates are made with the openssl command so the
// tests depend on nothing of ours to build them, and xmlsec1 checks the
// signatures. Where those cannot run (the Windows build under Wine) the
// certificate is made in process and the engine's own verifier checks, which
// the Linux suite holds to xmlsec1.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "brenvald/common/certificate_info.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/verification.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace brenvald::testing {

struct TestCertificate {
    std::string pem_path;   // certificate and key, as in the store
    std::string cert_path;  // certificate alone
    CertificateInfo info;
};

// A self-signed certificate of the store in `store`, trusted through a copy in
// its Root store, as a user trusts a certificate of their own.
inline void trust_in_store(const std::string& store, const std::string& name,
                           const std::string& cert_pem) {
    const fs::path root = root_store_dir(fs::u8path(store));
    fs::create_directories(root);
    spit(root / fs::u8path(name + ".pem"), cert_pem);
}

// Creates a self-signed certificate (with its key unless `with_key` is false)
// in `store`, trusted there.
inline TestCertificate make_certificate(
    const std::string& store, const std::string& name,
    const std::string& subject = "/C=IL/O=Example Org/CN=Test Signer", bool with_key = true,
    int days = 30, const std::string& extra = "", int bits = 2048) {
    fs::create_directories(fs::u8path(store));
    const std::string base = store + "/" + name;
    if (!have_tool("openssl")) {
        EXPECT_TRUE(extra.empty()) << "openssl options need the openssl command: " << extra;
        TestCertOptions o;
        o.subject.clear();
        for (std::size_t at = subject.find('/'); at != std::string::npos;) {
            std::size_t next = subject.find('/', at + 1);
            std::string part = subject.substr(at + 1, next == std::string::npos ? next : next - at - 1);
            std::size_t eq = part.find('=');
            o.subject.emplace_back(part.substr(0, eq), part.substr(eq + 1));
            at = next;
        }
        o.not_after = std::chrono::hours(24 * days);
        o.rsa_bits = bits;
        StoreCertificate made = make_test_certificate(o);
        TestCertificate c;
        c.pem_path = base + ".pem";
        c.cert_path = base + ".certonly";
        spit(fs::u8path(c.pem_path),
             certificate_pem(made) + (with_key ? private_key_pem(made) : std::string()));
        spit(fs::u8path(c.cert_path), certificate_pem(made));
        trust_in_store(store, name, certificate_pem(made));
        std::string der = made.der();
        c.info = CertificateInfo{{"success", true},         {"error", ""},
                                 {"subject", made.subject()}, {"issuer", made.issuer()},
                                 {"thumbprint", made.thumbprint()},
                                 {"certificate", base64_line(der)}};
        return c;
    }
    std::string cmd =
        "openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -sha256 -subj " +
        shell_quote(subject) + " -days " + std::to_string(days) + " " + extra + " -keyout " +
        shell_quote(base + ".key") + " -out " + shell_quote(base + ".crt") + " 2>/dev/null";
    EXPECT_EQ(run_command(cmd), 0) << cmd;
    std::string pem = slurp(base + ".crt");
    if (with_key) pem += slurp(base + ".key");
    TestCertificate c;
    c.pem_path = base + ".pem";
    c.cert_path = base + ".certonly";
    spit(c.pem_path, pem);
    spit(c.cert_path, slurp(base + ".crt"));
    trust_in_store(store, name, slurp(base + ".crt"));
    fs::remove(base + ".crt");
    fs::remove(base + ".key");

    std::string fp, der;
    run_command("openssl x509 -noout -fingerprint -sha1 -in " + shell_quote(c.cert_path), &fp);
    fp = fp.substr(fp.find('=') + 1);
    std::string thumb;
    for (char ch : fp)
        if (std::isxdigit(static_cast<unsigned char>(ch))) thumb += ch;
    run_command("openssl x509 -outform DER -in " + shell_quote(c.cert_path) + " | base64 -w0",
                &der);
    // The subject as Windows writes it: most specific part first.
    std::string windows_subject;
    for (std::size_t end = subject.size(); end > 0;) {
        std::size_t slash = subject.rfind('/', end - 1);
        std::size_t from = slash == std::string::npos ? 0 : slash + 1;
        if (end > from)
            windows_subject +=
                (windows_subject.empty() ? "" : ", ") + subject.substr(from, end - from);
        if (slash == std::string::npos) break;
        end = slash;
    }
    c.info = CertificateInfo{
        {"success", true},           {"error", ""},         {"subject", windows_subject},
        {"issuer", windows_subject}, {"thumbprint", thumb}, {"certificate", der}};
    return c;
}

class SignerEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = dir_ / "store";
        runtime_ = dir_ / "runtime";
        fs::create_directories(fs::u8path(runtime_));
        fs::permissions(fs::u8path(runtime_), fs::perms::owner_all, fs::perm_options::replace);
        key_log_ = dir_ / "key-access.log";
        env_.emplace_back("BRENVALD_CERT_STORE", store_);
        temp_.emplace(fs::u8path(runtime_));
        env_.emplace_back("BRENVALD_KEY_ACCESS_LOG", key_log_);
        cert_ = make_certificate(store_, "signer");
    }

    int key_accesses() const {
        std::string log = slurp(key_log_);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

    // Another certificate of the store ("Co Signer 1", "Co Signer 2", ...
    // for `n` 0, 1, ...), for a parallel signature beside one by cert_: one
    // certificate signs one content once.
    const TestCertificate& co_signer(std::size_t n = 0) {
        while (co_signers_.size() <= n) {
            const std::string number = std::to_string(co_signers_.size() + 1);
            co_signers_.push_back(make_certificate(store_, "co-signer-" + number,
                                                   "/C=IL/O=Example Org/CN=Co Signer " + number));
        }
        return co_signers_[n];
    }

    // xmlsec1 as an independent verifier; `signature_id` picks one of several.
    // The key is cert_'s, or a co-signer's when that one verifies.
    bool xmlsec_verifies(const std::string& file, const std::string& signature_id = "") const {
        if (!have_tool("xmlsec1")) return own_verifier_accepts(file, signature_id);
        std::string failures;
        std::vector<const TestCertificate*> keys{&cert_};
        for (const TestCertificate& c : co_signers_) keys.push_back(&c);
        for (const TestCertificate* c : keys) {
            std::string cmd = std::string("xmlsec1 --verify --id-attr:Id ") +
                              "urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo " +
                              "--id-attr:Id http://www.w3.org/2000/09/xmldsig#:Signature " +
                              "--pubkey-cert-pem " + shell_quote(c->cert_path) + " " +
                              (signature_id.empty() ? "" : "--node-id " + signature_id + " ") +
                              shell_quote(file) + " 2>&1";
            std::string out;
            if (run_command(cmd, &out) == 0) return true;
            failures += cmd + "\n" + out;
        }
        ADD_FAILURE() << failures;
        return false;
    }

    // Without xmlsec1: every signature (or the one named) valid, by this
    // fixture's certificate.
    bool own_verifier_accepts(const std::string& file, const std::string& signature_id) const {
        VerificationResult r = verify_signed_document(file, VerifyOptions{false});
        bool ok = r.is_signed && !r.signature_info.empty() && (r.valid || !signature_id.empty());
        std::size_t i = 0;
        for (const SignerEntry& e : r.signature_info) {
            bool named = i < r.signatures.size() && r.signatures[i].id == signature_id;
            if ((signature_id.empty() || named) && !e.valid) ok = false;
            ++i;
        }
        if (!ok) ADD_FAILURE() << file << " does not verify: " << r.error.value_or("");
        return ok;
    }

    // Signs a template as another producer would, with xmlsec1: the key of
    // `cert`, whose certificate fills the template's empty X509Certificate.
    void xmlsec_sign(const std::string& template_path, const std::string& out,
                     const TestCertificate& cert) const {
        std::string cmd =
            "xmlsec1 --sign --privkey-pem " + shell_quote(cert.pem_path + "," + cert.cert_path) +
            " --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo" + " --output " +
            shell_quote(out) + " " + shell_quote(template_path) + " 2>&1";
        std::string output;
        ASSERT_EQ(run_command(cmd, &output), 0) << cmd << "\n" << output;
    }

    std::string pdf(const std::string& name,
                    const std::string& content = "%PDF-1.4\nbody\n%%EOF\n") {
        std::string path = dir_ / name;
        spit(path, content);
        return path;
    }

    TempDir dir_;
    std::string store_, runtime_, key_log_;
    std::deque<ScopedEnv> env_;
    std::optional<ScopedPrivateTemp> temp_;
    TestCertificate cert_;
    std::deque<TestCertificate> co_signers_;
};

}  // namespace brenvald::testing
