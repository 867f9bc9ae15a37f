#pragma once
// A small certificate authority for trust tests: a root, an intermediate under
// it, signers of every kind under the intermediate, a second root that no
// trust folder names, and a revocation list of the intermediate. Made once per
// test program (key generation is the slow part), written into trust folders
// as an installation would lay them out.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/cert_maker.h"
#include "platform/cert_store.h"
#include "brenvald/signing_core/signing_operations.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace brenvald::testing {

struct TestPki {
    StoreCertificate root, intermediate, other_root;
    StoreCertificate signer;          // under the intermediate, may sign
    StoreCertificate no_signing;      // under the intermediate, key usage keyEncipherment only
    StoreCertificate expired;         // under the intermediate, validity ended yesterday
    StoreCertificate revoked;         // under the intermediate, on its revocation list
    StoreCertificate foreign;         // under the other root
    StoreCertificate short_key;       // under the intermediate, RSA 1024
    StoreCertificate prime_minister;  // self-signed "CN=Prime Minister"

    // DIR/anchors/root.pem, DIR/intermediates/intermediate.pem (unless left
    // out) and DIR/crls/intermediate.crl naming `revoked`.
    void write_trust_folder(const fs::path& dir, bool with_intermediate = true) const {
        fs::create_directories(dir / "anchors");
        fs::create_directories(dir / "intermediates");
        fs::create_directories(dir / "crls");
        spit(dir / "anchors" / "root.pem", certificate_pem(root));
        if (with_intermediate)
            spit(dir / "intermediates" / "intermediate.pem", certificate_pem(intermediate));
        spit(dir / "crls" / "intermediate.crl", make_test_crl(intermediate, {&revoked}));
    }
};

inline const TestPki& test_pki() {
    static const TestPki pki = [] {
        using std::chrono::hours;
        TestPki p;
        TestCertOptions o;
        o.ca = true;
        o.subject = {{"C", "IL"}, {"O", "Brenvald Test CA"}, {"CN", "Brenvald Test Root"}};
        o.not_after = hours(24 * 3650);
        p.root = make_test_certificate(o);
        o.subject = {{"C", "IL"}, {"O", "Other CA"}, {"CN", "Other Root"}};
        p.other_root = make_test_certificate(o);
        o.subject = {{"C", "IL"}, {"O", "Brenvald Test CA"}, {"CN", "Brenvald Test Intermediate"}};
        o.issued_by = &p.root;
        o.path_length = 0;
        p.intermediate = make_test_certificate(o);

        auto leaf = [](const std::string& cn, const StoreCertificate& issuer) {
            TestCertOptions l;
            l.subject = {{"C", "IL"}, {"O", "Example Org"}, {"CN", cn}};
            l.issued_by = &issuer;
            return l;
        };
        p.signer = make_test_certificate(leaf("Trusted Signer", p.intermediate));
        TestCertOptions l = leaf("No Signing Usage", p.intermediate);
        l.key_usage = "critical,keyEncipherment";
        p.no_signing = make_test_certificate(l);
        l = leaf("Expired Signer", p.intermediate);
        l.not_before = -hours(24 * 30);
        l.not_after = -hours(24);
        p.expired = make_test_certificate(l);
        p.revoked = make_test_certificate(leaf("Revoked Signer", p.intermediate));
        p.foreign = make_test_certificate(leaf("Foreign Signer", p.other_root));
        l = leaf("Short Key Signer", p.intermediate);
        l.rsa_bits = 1024;
        p.short_key = make_test_certificate(l);
        TestCertOptions pm;
        pm.subject = {{"CN", "Prime Minister"}};
        p.prime_minister = make_test_certificate(pm);
        return p;
    }();
    return pki;
}

// Signs the PDF at `pdf` to `pdf`.signed with `cert`, which goes into the
// certificate store `store` under `name`: the real path through the stand-in,
// which signs only with a certificate whose chain it trusts. Its Root store
// gets both test roots and the certificate itself (a self-signed one is then
// trusted), its CA store the intermediate, so that it signs with a
// certificate the verifier is to refuse.
// A certificate the store will not sign with (an expired one, as on Windows)
// is handled by xmlsec1 instead, over a document of the same layout made with
// `template_cert` and given `cert` in its KeyInfo.
inline std::string sign_with(const StoreCertificate& cert, const std::string& name,
                             const std::string& store, const std::string& pdf) {
    write_to_store(cert, store, "pki-" + name, /*as_p12=*/false, /*with_key=*/true);
    const TestPki& pki = test_pki();
    write_to_root_store(pki.root, store, "anchor-root");
    write_to_root_store(pki.other_root, store, "anchor-other-root");
    write_to_root_store(cert, store, "pki-" + name);
    write_to_store(pki.intermediate, ca_store_dir(store), "anchor-intermediate", false, false);
    EXPECT_TRUE(sign_pdf_with_xmldsig(pdf, pdf + ".signed", certificate_record(cert))) << name;
    return pdf + ".signed";
}

inline std::string text_between(const std::string& s, const std::string& open,
                                const std::string& close) {
    std::size_t a = s.find(open);
    if (a == std::string::npos) return {};
    a += open.size();
    return s.substr(a, s.find(close, a) - a);
}

inline void replace_between(std::string& s, const std::string& open, const std::string& close,
                            const std::string& with) {
    std::size_t a = s.find(open);
    ASSERT_NE(a, std::string::npos) << open;
    a += open.size();
    s.replace(a, s.find(close, a) - a, with);
}

inline std::string sign_with_xmlsec(const StoreCertificate& cert, const std::string& store,
                                    const std::string& pdf) {
    TestCertOptions o;
    o.subject = {{"CN", "Template Signer"}};
    StoreCertificate template_cert = make_test_certificate(o);
    std::string made = sign_with(template_cert, "template-signer", store, pdf);
    std::string doc = slurp(made);
    const CertificateInfo record = certificate_record(cert);
    replace_between(doc, "<X509SubjectName>", "</X509SubjectName>",
                    record["subject"].get<std::string>());
    replace_between(doc, "<X509Certificate>", "</X509Certificate>",
                    record["certificate"].get<std::string>());
    replace_between(doc, "<DigestValue>", "</DigestValue>", "");
    replace_between(doc, "<SignatureValue>", "</SignatureValue>", "");
    const std::string template_path = pdf + ".template.xml", key_path = pdf + ".key.pem";
    spit(template_path, doc);
    spit(key_path, private_key_pem(cert));
    std::string out;
    const std::string cmd =
        "xmlsec1 --sign --privkey-pem " + shell_quote(key_path) +
        " --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo --output " +
        shell_quote(made) + " " + shell_quote(template_path) + " 2>&1";
    EXPECT_EQ(run_command(cmd, &out), 0) << out;
    fs::remove(key_path);
    fs::remove(template_path);
    return made;
}

}  // namespace brenvald::testing
