// The trust verdict beside each valid signature: every verdict from a small
// certificate authority, what the store is built from, and that validity
// never depends on it.

#include <gtest/gtest.h>

#include <ctime>

#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/trust.h"
#include "brenvald/signing_core/verification.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_fixture.h"
#include "tests/support/test_pki.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Signs small PDFs with certificates of a test authority, verifies them and compares the trust
// verdict beside the signature with the expected one. The fixture writes the authority's trust
// folder and points the environment at it; its helpers turn a certificate into a signed document
// and that document into its single signer entry. The tests then vary the certificate, its usages,
// the revocation list, the folder or the settings. The trust store is kept between verifications
// and built anew when the settings change, so new trust material goes into a folder of another
// name. The last two tests leave the fixture aside and call the settings reader and the store
// directly.
const std::string kRoot = "CN=Brenvald Test Root, O=Brenvald Test CA, C=IL";
const std::string kIntermediate = "CN=Brenvald Test Intermediate, O=Brenvald Test CA, C=IL";

class Trust : public SignerEnvironment {
  protected:
    // The folder is written before the variable names it. The settings go into the inherited env_,
    // so they outlast SetUp and hold for the whole test body unless a ScopedEnv is laid over them.
    void SetUp() override {
        SignerEnvironment::SetUp();
        test_pki().write_trust_folder(dir_ / "trust");
        env_.emplace_back("BRENVALD_TRUST_STORE", dir_ / "trust");
        // Only the test's own authorities, whatever the machine trusts.
        env_.emplace_back("BRENVALD_SYSTEM_CA_DIR", "none");
    }

    // Returns the path of the signed file. The expired certificate is recognised by address, so
    // the caller must pass the very object test_pki() holds; a copy of it would go to sign_with
    // instead.
    std::string signed_by(const StoreCertificate& cert, const std::string& name) {
        std::string in = pdf(name + ".pdf", "%PDF-1.4\n" + name + "\n%%EOF\n");
        return &cert == &test_pki().expired ? sign_with_xmlsec(cert, store_, in)
                                            : sign_with(cert, name, store_, in);
    }

    // The one entry of a document signed once.
    SignerEntry only_entry(const std::string& file) {
        VerificationResult r = verify_signed_document(file);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // With no entry the caller gets an empty one, and its own expectations fail without
        // reading past the end.
        EXPECT_EQ(r.signature_info.size(), 1u) << file;
        return r.signature_info.empty() ? SignerEntry{} : r.signature_info[0];
    }
};

}  // namespace

TEST_F(Trust, EachVerdictOfASmallAuthority) {
    const TestPki& pki = test_pki();
    struct Case {
        const char* name;
        // A reference, so that the address comparisons in the loop and in signed_by still match; a
        // copied certificate would hide the expired one.
        const StoreCertificate& cert;
        std::string trust;
        // Looked for as parts of the detail, since the full text also holds dates that change with
        // the day the certificates are made.
        std::vector<std::string> detail_parts;
        // Subjects from the signing certificate upwards. A chain that finds no issuer, or whose
        // signer issued itself, holds the signer alone.
        std::vector<std::string> chain;
        std::string reason, reason_subject;  // the reason's name and the certificate it names
    };
    const std::string signer = "CN=Trusted Signer, O=Example Org, C=IL";
    const Case cases[] = {
        {"signer", pki.signer, "trusted", {"chains to " + kRoot}, {signer, kIntermediate, kRoot}, "chains_to", kRoot},
        {"no-signing",
         pki.no_signing,
         "untrusted",
         {"key usage does not allow signing"},
         {"CN=No Signing Usage, O=Example Org, C=IL", kIntermediate, kRoot}, "key_usage", "CN=No Signing Usage, O=Example Org, C=IL"},
        {"expired",
         pki.expired,
         "expired",
         {"expired on ", "CN=Expired Signer", "the time of signing cannot be shown"},
         {"CN=Expired Signer, O=Example Org, C=IL", kIntermediate, kRoot}, "expired", "CN=Expired Signer, O=Example Org, C=IL"},
        {"revoked",
         pki.revoked,
         "revoked",
         {"CN=Revoked Signer, O=Example Org, C=IL, on the revocation list of " + kIntermediate,
          " since "},
         {"CN=Revoked Signer, O=Example Org, C=IL", kIntermediate, kRoot}, "revoked", "CN=Revoked Signer, O=Example Org, C=IL"},
        {"foreign",
         pki.foreign,
         "untrusted",
         {"unable to get local issuer certificate (issuer CN=Other Root, O=Other CA, C=IL)"},
         {"CN=Foreign Signer, O=Example Org, C=IL"}, "unknown_issuer", "CN=Other Root, O=Other CA, C=IL"},
        {"short-key",
         pki.short_key,
         "untrusted",
         {"an RSA key of 1024 bits (at least 2048 are required)"},
         {"CN=Short Key Signer, O=Example Org, C=IL", kIntermediate, kRoot}, "short_key", "CN=Short Key Signer, O=Example Org, C=IL"},
        // Anyone can make a certificate in anyone's name: valid, not trusted.
        {"prime-minister",
         pki.prime_minister,
         "untrusted",
         {"self-signed certificate, not a trust anchor"},
         {"CN=Prime Minister"}, "self_signed", "CN=Prime Minister"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stand-in signs with valid certificates only; xmlsec1 makes the
        // expired one's document.
        if (&c.cert == &pki.expired && !have_tool("xmlsec1")) continue;
        SignerEntry e = only_entry(signed_by(c.cert, c.name));
        EXPECT_TRUE(e.valid);
        EXPECT_EQ(e.trust, c.trust) << e.trust_detail;
        for (const std::string& part : c.detail_parts)
            EXPECT_NE(e.trust_detail.find(part), std::string::npos) << e.trust_detail;
        EXPECT_EQ(e.chain, c.chain);
        EXPECT_EQ(e.trust_reason, c.reason);
        // For the trusted row this is the root the chain ended at, for the foreign row the issuer
        // that was looked for, and for the others the signing certificate itself.
        EXPECT_EQ(e.trust_reason_subject, c.reason_subject);
        // Only a validity period names a moment: the day the expired one ended.
        EXPECT_EQ(e.trust_reason_time.has_value(), c.reason == "expired");
        // Six of the seven rows carry no time, so the optional is read only when set. The value is
        // compared in seconds, as std::time counts them.
        if (e.trust_reason_time) {
            EXPECT_LT(*e.trust_reason_time, static_cast<long long>(std::time(nullptr)));
        }
    }
}

// One fitting usage is enough: serverAuth with emailProtection is trusted, while serverAuth with
// clientAuth and codeSigning is not, because none of those three allows signing documents.
TEST_F(Trust, AnExtendedKeyUsageMustAllowSigningDocuments) {
    // A web server's certificate from a trusted authority signs no document.
    struct Case {
        std::vector<std::string> usages;
        std::string trust;
    };
    const Case cases[] = {
        {{"serverAuth"}, "untrusted"},
        {{"serverAuth", "clientAuth", "codeSigning"}, "untrusted"},
        {{"serverAuth", "emailProtection"}, "trusted"},
        {{"anyExtendedKeyUsage"}, "trusted"},
        {{"1.3.6.1.5.5.7.3.36"}, "trusted"},
        {{"1.3.6.1.4.1.311.10.3.12"}, "trusted"},
        {{"1.2.840.113583.1.1.5"}, "trusted"},
    };
    // Gives the documents the names usage0 to usage6; the certificates share one subject, so that
    // could not keep the files apart.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usages.front());
        TestCertOptions o;
        o.subject = {{"C", "IL"}, {"O", "Example Org"}, {"CN", "Usage Signer"}};
        // The fixture's trust folder completes the chain from this intermediate, which leaves the
        // extended key usage as the one thing that decides.
        o.issued_by = &test_pki().intermediate;
        o.extended_key_usages = c.usages;
        StoreCertificate cert = make_test_certificate(o);
        const std::string name = "usage" + std::to_string(n++);
        SignerEntry e =
            only_entry(sign_with(cert, name, store_, pdf(name + ".pdf", "%PDF-1.4\n%%EOF\n")));
        EXPECT_TRUE(e.valid);
        EXPECT_EQ(e.trust, c.trust) << e.trust_detail;
        if (c.trust == "untrusted") {
            // Both refused rows list serverAuth first and the text looked for stops right after
            // that usage, so one string fits both.
            EXPECT_NE(e.trust_detail.find("extended key usage does not allow signing documents "
                                          "(it allows TLS Web Server Authentication"),
                      std::string::npos)
                << e.trust_detail;
        }
    }
}

TEST_F(Trust, TheIntermediateMissingFromTheStoreLeavesNoChain) {
    test_pki().write_trust_folder(dir_ / "no-intermediate", /*with_intermediate=*/false);
    // Laid over the fixture's setting until the test ends. The new path also makes the next
    // verification build a store from this folder instead of using the one kept.
    ScopedEnv folder("BRENVALD_TRUST_STORE", dir_ / "no-intermediate");
    SignerEntry e = only_entry(signed_by(test_pki().signer, "signer"));
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.trust, "untrusted");
    EXPECT_EQ(e.trust_detail,
              "unable to get local issuer certificate (issuer " + kIntermediate + ")");
    EXPECT_EQ(e.chain, std::vector<std::string>{"CN=Trusted Signer, O=Example Org, C=IL"});
}

TEST_F(Trust, OnlyAListSignedByTheIssuerRevokes) {
    const TestPki& pki = test_pki();
    // Signed once and verified under every list, so a different verdict can come only from the
    // list.
    std::string doc = signed_by(pki.revoked, "revoked");
    struct Case {
        const char* name;
        std::string crl;
        std::string trust, detail;
    } cases[] = {
        // A list past its next update still names what it revoked.
        {"overdue", make_test_crl(pki.intermediate, {&pki.revoked}, -std::chrono::hours(1)),
         "revoked", "on the revocation list of " + kIntermediate},
        // A list in the issuer's name that another key signed revokes nothing
        // and stops the chain.
        {"forged",
         make_test_crl(pki.intermediate, {&pki.revoked}, std::chrono::hours(24),
                       pki.other_root.key.get()),
         "untrusted", "CRL signature failure"},
        {"names others", make_test_crl(pki.intermediate, {&pki.signer}), "trusted", "chains to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, because the store is kept while the settings stay the same: a
        // list rewritten in one shared folder would not be read.
        const fs::path folder = dir_ / (std::string("crl-") + c.name);
        pki.write_trust_folder(folder);
        // Comes after the standard folder is written, so that this list is the one left under that
        // name, and before the verification, which reads the folder.
        spit(folder / "crls" / "intermediate.crl", c.crl);
        ScopedEnv env("BRENVALD_TRUST_STORE", folder.u8string());
        SignerEntry e = only_entry(doc);
        EXPECT_TRUE(e.valid);
        EXPECT_EQ(e.trust, c.trust) << e.trust_detail;
        EXPECT_NE(e.trust_detail.find(c.detail), std::string::npos) << e.trust_detail;
    }
}

TEST_F(Trust, ValidityNeverDependsOnTrustAndInvalidGetsNoVerdict) {
    std::string good = signed_by(test_pki().signer, "signer");
    std::string top = dir_ / "top.signed";
    ASSERT_TRUE(sign_on_top_of_signature(good, top, cert_.info));  // the fixture's self-signed

    VerificationResult r = verify_signed_document(top);
    // The top signer's self-signed certificate is no anchor of the folder, and still the document
    // as a whole is valid.
    EXPECT_TRUE(r.valid);
    ASSERT_EQ(r.signature_info.size(), 2u);
    EXPECT_EQ(r.signature_info[0].trust, "untrusted");  // the signature on top
    EXPECT_EQ(r.signature_info[1].trust, "trusted");    // the inner one
    EXPECT_TRUE(r.signature_info[1].is_inner);

    std::string tampered = slurp(good);
    // Eight characters for eight others: markup and length stay, and only the payload differs. If
    // the text were not found, replace would throw on the npos position.
    tampered.replace(tampered.find("JVBERi0x"), 8, "JVBERi0y");
    spit(dir_ / "tampered.signed", tampered);
    r = verify_signed_document(dir_ / "tampered.signed");
    ASSERT_EQ(r.signature_info.size(), 1u);
    EXPECT_FALSE(r.signature_info[0].valid);
    // A signature that fails gets no look at the store, so there is neither a detail nor a chain
    // to mislead the reader.
    EXPECT_EQ(r.signature_info[0].trust, "not_checked");
    EXPECT_EQ(r.signature_info[0].trust_detail, "");
    EXPECT_TRUE(r.signature_info[0].chain.empty());

    // Without the check every entry stays "not_checked", valid as before.
    r = verify_signed_document(good, VerifyOptions{false});
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.signature_info[0].trust, "not_checked");

    // The record carries the verdict after the other keys.
    nlohmann::ordered_json j = to_json(verify_signed_document(good));
    std::vector<std::string> keys;
    for (auto& item : j["signature_info"][0].items()) keys.push_back(item.key());
    // The comparison is exact in names and order. It also shows that trust_reason and its
    // companions, though set on the entry, stay out of the record.
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "signer", "organization", "valid", "subject",
                                              "level", "trust", "trust_detail", "chain"}));
    EXPECT_EQ(j["signature_info"][0]["chain"].size(), 3u);
}

TEST_F(Trust, TheStoreIsBuiltOnceAndAgainOnlyForOtherSettings) {
    std::vector<std::string> docs;
    for (const char* name : {"a", "b", "c"}) docs.push_back(signed_by(test_pki().signer, name));
    docs.push_back(signed_by(test_pki().revoked, "r"));

    verify_signed_document(docs[0]);  // this test's settings are in force from here on
    // Read after the first verification, which may itself have built the store. Later counts are
    // compared with this one, since earlier tests in the process may have caused builds too.
    const int before = trust_store_builds();
    // Three rounds over four documents make twelve verifications, and none of them may build the
    // store again.
    for (int round = 0; round < 3; ++round)
        for (const std::string& d : docs) verify_signed_document(d);
    EXPECT_EQ(trust_store_builds(), before);

    // A file put into the folder later is not read: the store is kept.
    spit(fs::path(dir_ / "trust") / "crls" / "intermediate.crl",
         make_test_crl(test_pki().intermediate, {&test_pki().signer}));
    EXPECT_EQ(only_entry(docs[0]).trust, "trusted");

    {
        // Nothing in this test creates that folder, so the store built for it has no anchor to end
        // a chain at.
        ScopedEnv other("BRENVALD_TRUST_STORE", dir_ / "elsewhere");
        EXPECT_EQ(only_entry(docs[0]).trust, "untrusted");
        EXPECT_EQ(trust_store_builds(), before + 1);
    }
    // One store is kept, not one for each folder. Coming back therefore costs a second build, and
    // that build reads the list written above, which revokes the signer.
    EXPECT_EQ(only_entry(docs[0]).trust, "revoked");  // back to the first folder: read anew
    EXPECT_EQ(trust_store_builds(), before + 2);
}

TEST(TrustSettingsTest, DeploymentFileEnvironmentAndTheSystemFolder) {
    TempDir program;
    // Both variables are overridden for the whole test, so that what the machine has set cannot
    // reach the results; the blocks below lay their own values on top.
    ScopedEnv folder("BRENVALD_TRUST_STORE", ""), system("BRENVALD_SYSTEM_CA_DIR", "");
    TrustSettings s = trust_settings(program.path());
    EXPECT_TRUE(s.trust_folder.empty());
#ifdef _WIN32
    EXPECT_TRUE(s.system_stores);  // without a trust folder the system's stores decide
    EXPECT_TRUE(s.system_ca_dir.empty());
#else
    EXPECT_FALSE(s.system_stores);
    EXPECT_EQ(s.system_ca_dir, "/etc/ssl/certs");
#endif

    // A relative path is taken from the folder that holds deployment.json, an absolute one as it
    // stands, and a key the reader does not know does no harm.
    spit(program.path() / "deployment.json", R"({"trust_store": "trust", "other": 1})");
    EXPECT_EQ(trust_settings(program.path()).trust_folder, program.path() / "trust");
#ifdef _WIN32
    spit(program.path() / "deployment.json", R"({"trust_store": "D:/srv/brenvald/trust"})");
    EXPECT_EQ(trust_settings(program.path()).trust_folder, "D:/srv/brenvald/trust");
#else
    spit(program.path() / "deployment.json", R"({"trust_store": "/srv/brenvald/trust"})");
    EXPECT_EQ(trust_settings(program.path()).trust_folder, "/srv/brenvald/trust");
#endif
    {
        ScopedEnv over("BRENVALD_TRUST_STORE", "/tmp/test-trust");
        ScopedEnv off("BRENVALD_SYSTEM_CA_DIR", "none");
        // The file still names another folder here, so the result shows that the environment wins
        // over it.
        s = trust_settings(program.path());
        EXPECT_EQ(s.trust_folder, "/tmp/test-trust");
        EXPECT_TRUE(s.system_ca_dir.empty());
    }
    {
        ScopedEnv dir("BRENVALD_SYSTEM_CA_DIR", "/opt/cas");
        EXPECT_EQ(trust_settings(program.path()).system_ca_dir, "/opt/cas");
    }

    // A file that cannot be read names no folder and says so in the log.
    LogCapture log;
    spit(program.path() / "deployment.json", R"({"trust_store": 7})");
    EXPECT_TRUE(trust_settings(program.path()).trust_folder.empty());
    EXPECT_TRUE(log.contains(LogLevel::Warning, "trust_store in "));
}

// Builds a store straight from a settings object, with neither the environment nor the kept store
// in between.
TEST(TrustStoreTest, ReadsEveryFileOfTheFolderOnce) {
    TempDir d;
    const TestPki& pki = test_pki();
    fs::create_directories(d.path() / "anchors");
    fs::create_directories(d.path() / "intermediates");
    fs::create_directories(d.path() / "crls");
    // Two anchors in one file, one in DER, one file that is no certificate.
    spit(d.path() / "anchors" / "both.pem",
         certificate_pem(pki.root) + certificate_pem(pki.other_root));
    spit(d.path() / "intermediates" / "intermediate.cer", pki.intermediate.der());
    spit(d.path() / "intermediates" / "notes.txt", "not read");
    // The block is opened but not ended: it adds no anchor and causes the warning, while the two
    // anchors of both.pem are still counted.
    spit(d.path() / "anchors" / "broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n");
    spit(d.path() / "crls" / "a.crl", make_test_crl(pki.intermediate, {&pki.revoked}));
    // Must exist before the store, whose constructor reads the files and writes the warning.
    LogCapture log;
    TrustSettings settings;
    settings.trust_folder = d.path();
    TrustStore store(settings);
    EXPECT_EQ(store.anchor_count(), 2u);
    EXPECT_EQ(store.intermediate_count(), 1u);
    EXPECT_EQ(store.crl_count(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "no certificate in"));

    EXPECT_EQ(store.check(pki.signer.cert.get()).trust, "trusted");
    EXPECT_EQ(store.check(pki.foreign.cert.get()).trust, "trusted");  // the other root is here
    EXPECT_EQ(store.check(pki.revoked.cert.get()).trust, "revoked");
    // A null certificate gets a verdict like any other and is not dereferenced.
    EXPECT_EQ(store.check(nullptr).trust, "untrusted");
}
