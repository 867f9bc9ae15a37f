// The stand-in's certificate store: where it is, what it reads, the records
// it gives, and the demo certificate.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brenvald/common/text.h"
#include "platform/cert_store.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Sets or, with nullopt, removes an environment variable for the object's life.
class EnvOverride {
  public:
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            set_env(name, *value);
        else
            unset_env(name);
    }
    ~EnvOverride() {
        if (old_)
            set_env(name_, *old_);
        else
            unset_env(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string pem_fingerprint_sha1(const fs::path& pem) {
    if (!have_tool("openssl")) {
        // The SHA-1 of the DER, computed here, where the command cannot run.
        const std::string text = slurp(pem);
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        std::string hex;
        if (x && X509_digest(x, EVP_sha1(), md, &n) == 1) {
            static const char digits[] = "0123456789ABCDEF";
            for (unsigned int i = 0; i < n; ++i) {
                hex += digits[md[i] >> 4];
                hex += digits[md[i] & 0xF];
            }
        }
        X509_free(x);
        return hex;
    }
    std::string out;
    run_command("openssl x509 -noout -fingerprint -sha1 -in " + shell_quote(pem.string()), &out);
    std::string hex;
    for (char c : out.substr(out.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    return hex;
}

}  // namespace

// ---- The certificate store -----------------------------------------------

TEST(CertStoreDir, FromTheEnvironment) {
    struct Case {
        std::optional<std::string> store, data_home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/store", "/x/data", "/x/store"},
        {std::nullopt, "/x/data", "/x/data/brenvald/certstore"},
        {"", "/x/data", "/x/data/brenvald/certstore"},
        {std::nullopt, std::nullopt, "/x/home/.local/share/brenvald/certstore"},
    };
    EnvOverride home("HOME", "/x/home");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EnvOverride store("BRENVALD_CERT_STORE", c.store);
        EnvOverride data("XDG_DATA_HOME", c.data_home);
        EXPECT_EQ(cert_store_dir(), fs::path(c.expected));
    }
}

class CertStore : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        TestCertOptions o;
        o.subject = {{"C", "IL"}, {"O", "Example Org"}, {"CN", "Valid One"}};
        valid_a_ = new StoreCertificate(make_test_certificate(o));
        o.subject = {{"CN", "Valid Two"}};
        valid_b_ = new StoreCertificate(make_test_certificate(o));
        o.subject = {{"CN", "Expired"}};
        o.not_before = std::chrono::hours(-48);
        o.not_after = std::chrono::hours(-24);
        expired_ = new StoreCertificate(make_test_certificate(o));
    }
    static void TearDownTestSuite() {
        delete valid_a_;
        delete valid_b_;
        delete expired_;
    }

    static StoreCertificate* valid_a_;
    static StoreCertificate* valid_b_;
    static StoreCertificate* expired_;
    TempDir dir_{"brenvald-store"};
};

StoreCertificate* CertStore::valid_a_ = nullptr;
StoreCertificate* CertStore::valid_b_ = nullptr;
StoreCertificate* CertStore::expired_ = nullptr;

TEST_F(CertStore, FindsByThumbprintInStoreOrder) {
    const fs::path& d = dir_.path();
    write_to_store(*expired_, d, "a-expired", false, true);
    write_to_store(*valid_a_, d, "b-valid", true, true);
    write_to_store(*valid_b_, d, "d-nokey", true, false);
    write_to_store(*valid_b_, d, "e-valid", false, true);  // same certificate, later in order
    spit(d / "c-garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
    spit(d / "c-garbage.p12", "not PKCS#12");
    fs::copy_file(d / "e-valid.pem", d / "f-other-extension.txt");
    fs::create_directory(d / "g-folder.pem");
    // Self-signed, so each is trusted through a copy in Root.
    write_to_root_store(*valid_a_, d, "a");
    write_to_root_store(*valid_b_, d, "b");
    write_to_root_store(*expired_, d, "expired");

    std::vector<StoreCertificate> store = load_store(d);
    ASSERT_EQ(store.size(), 4u);
    const ChainStores chain = load_chain_stores(d);
    ASSERT_EQ(chain.root.size(), 3u);

    std::string a = valid_a_->thumbprint();
    struct Case {
        const char* name;
        std::string thumbprint;
        bool valid_only;
        const char* file;  // nullptr: not found
        bool has_key;
    };
    const Case cases[] = {
        {"p12 with key", a, true, "b-valid.p12", true},
        {"lower case", ascii_lower(a), true, "b-valid.p12", true},
        {"first of two in name order", valid_b_->thumbprint(), true, "d-nokey.p12", false},
        {"expired", expired_->thumbprint(), true, nullptr, false},
        {"expired, any validity", expired_->thumbprint(), false, "a-expired.pem", true},
        {"wrong last digit", a.substr(0, 39) + (a[39] == '0' ? "1" : "0"), true, nullptr, false},
        {"prefix only", a.substr(0, 39), true, nullptr, false},
        {"empty", "", true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreCertificate* found =
            find_by_thumbprint(store, c.thumbprint, c.valid_only ? &chain : nullptr);
        if (!c.file) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->file.filename(), c.file);
        EXPECT_EQ(found->has_private_key(), c.has_key);
    }
}

namespace {

StoreCertificate shared_copy(const StoreCertificate& c) {
    StoreCertificate out;
    X509_up_ref(c.cert.get());
    out.cert.reset(c.cert.get());
    return out;
}

// An end certificate named CN issued by ISSUER.
StoreCertificate leaf(const char* cn, const StoreCertificate* issuer) {
    TestCertOptions o;
    o.subject = {{"CN", cn}};
    o.issued_by = issuer;
    return make_test_certificate(o);
}

}  // namespace

// The valid-only search keeps what Windows and .NET keep: a chain whose
// issuers come from My, CA or Root, ends in Root, and whose signatures and
// dates all hold.
TEST(CertificateChain, TrustedOnlyThroughRootWithEverySignatureAndDate) {
    using std::chrono::hours;
    TestCertOptions ca;
    ca.ca = true;
    ca.subject = {{"CN", "Chain Root"}};
    const StoreCertificate root = make_test_certificate(ca);
    // The same name as the root, another key: what it signs is no root's.
    const StoreCertificate impostor = make_test_certificate(ca);
    ca.issued_by = &root;
    ca.subject = {{"CN", "Chain Intermediate"}};
    const StoreCertificate intermediate = make_test_certificate(ca);
    ca.subject = {{"CN", "Expired Intermediate"}};
    ca.not_before = -hours(48);
    ca.not_after = -hours(24);
    const StoreCertificate old_intermediate = make_test_certificate(ca);
    const StoreCertificate direct = leaf("Under The Root", &root);
    const StoreCertificate under_intermediate = leaf("Under The Intermediate", &intermediate);
    const StoreCertificate under_old = leaf("Under The Expired One", &old_intermediate);
    const StoreCertificate forged = leaf("Forged", &impostor);
    const StoreCertificate under_leaf = leaf("Under An End Entity", &direct);
    const StoreCertificate self_signed = leaf("Self Signed", nullptr);

    using Certs = std::vector<const StoreCertificate*>;
    struct Case {
        const char* name;
        const StoreCertificate* cert;
        Certs my, root, ca;
        std::time_t at;  // 0: now
        bool trusted;
    };
    const std::time_t in_two_years = std::time(nullptr) + 2 * 365 * 24 * 3600;
    const Case cases[] = {
        {"issued by a root in Root", &direct, {}, {&root}, {}, 0, true},
        {"intermediate in CA", &under_intermediate, {}, {&root}, {&intermediate}, 0, true},
        {"intermediate in My", &under_intermediate, {&intermediate}, {&root}, {}, 0, true},
        {"intermediate in no store", &under_intermediate, {}, {&root}, {}, 0, false},
        {"the root only in CA", &direct, {}, {}, {&root}, 0, false},
        {"self-signed, not in Root", &self_signed, {}, {&root}, {}, 0, false},
        {"self-signed, in Root too", &self_signed, {}, {&self_signed}, {}, 0, true},
        {"an expired intermediate", &under_old, {}, {&root}, {&old_intermediate}, 0, false},
        {"signed by another key of the root's name", &forged, {}, {&root}, {}, 0, false},
        {"issued by an end entity", &under_leaf, {&direct}, {&root}, {}, 0, false},
        {"past its own validity", &direct, {}, {&root}, {}, in_two_years, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StoreCertificate> my;
        ChainStores chain;
        my.push_back(shared_copy(*c.cert));
        for (const StoreCertificate* m : c.my) my.push_back(shared_copy(*m));
        for (const StoreCertificate* r : c.root) chain.root.push_back(shared_copy(*r));
        for (const StoreCertificate* a : c.ca) chain.ca.push_back(shared_copy(*a));
        EXPECT_EQ(chain_is_trusted(my[0], my, chain, c.at ? c.at : std::time(nullptr)), c.trusted);
    }
}

// The system's authorities count as roots too, read only when the store's own
// certificates leave the chain without an issuer; every check still holds.
TEST(CertificateChain, SystemRootsAnchorWhatTheStoresDoNot) {
    TestCertOptions ca;
    ca.ca = true;
    ca.subject = {{"CN", "System Root"}};
    const StoreCertificate system_root = make_test_certificate(ca);
    ca.subject = {{"CN", "Store Root"}};
    const StoreCertificate store_root = make_test_certificate(ca);
    ca.issued_by = &system_root;
    ca.subject = {{"CN", "Expired Under The System"}};
    ca.not_before = -std::chrono::hours(48);
    ca.not_after = -std::chrono::hours(24);
    const StoreCertificate old_intermediate = make_test_certificate(ca);
    const StoreCertificate under_system = leaf("Under The System Root", &system_root);
    const StoreCertificate under_store = leaf("Under The Store Root", &store_root);
    const StoreCertificate under_old = leaf("Under The Expired One", &old_intermediate);

    TempDir dir("brenvald-system-roots");
    const std::string bundle = dir / "bundle.pem";
    {
        FILE* f = std::fopen(bundle.c_str(), "w");
        ASSERT_TRUE(f);
        PEM_write_X509(f, system_root.cert.get());
        std::fclose(f);
    }
    std::filesystem::create_directories(dir / "no-certs");
    ScopedEnv file("SSL_CERT_FILE", bundle);
    ScopedEnv folder("SSL_CERT_DIR", dir / "no-certs");
    struct Case {
        const char* name;
        const StoreCertificate* cert;
        bool system_roots, with_old_intermediate, trusted;
    };
    const Case cases[] = {
        {"under a system root", &under_system, true, false, true},
        {"under a system root, system roots not counted", &under_system, false, false, false},
        {"under the store's root", &under_store, true, false, true},
        {"under an expired intermediate of a system root", &under_old, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainStores chain;
        chain.system_roots = c.system_roots;
        chain.root.push_back(shared_copy(store_root));
        if (c.with_old_intermediate) chain.ca.push_back(shared_copy(old_intermediate));
        std::vector<StoreCertificate> my;
        my.push_back(shared_copy(*c.cert));
        EXPECT_EQ(chain_is_trusted(my[0], my, chain, std::time(nullptr)), c.trusted);
    }
}

TEST_F(CertStore, FilesThatFailSayWhichAndWhy) {
    BRENVALD_REQUIRE_TOOL("openssl");  // for the password-protected PKCS#12
    const fs::path& d = dir_.path();
    fs::path pem = write_to_store(*valid_a_, d, "a-good", false, true);
    const std::string q = shell_quote(pem.string());
    ASSERT_EQ(run_command("openssl pkcs12 -export -passout pass:secret -in " + q + " -out " +
                          shell_quote((d / "b-password.p12").string())),
              0);
    ASSERT_EQ(run_command("{ openssl x509 -in " + q + " && openssl pkey -aes256 -passout " +
                          "pass:secret -in " + q + "; } > " +
                          shell_quote((d / "c-passphrase.pem").string())),
              0);
    std::string good = slurp(pem);
    spit(d / "d-truncated.pem", good.substr(0, good.find("-----END CERTIFICATE")));
    spit(d / "e-text.pem", "a note, no certificate\n");
    spit(d / "f-text.pfx", "not PKCS#12");
    std::string p12 = slurp(write_to_store(*valid_b_, d, "g-cut", true, true));
    spit(d / "g-cut.p12", p12.substr(0, p12.size() / 2));
    spit(d / "h-readme.txt", "other kinds of file are no concern");
    spit(d / "i-\xD7\xA9\xFF.pem", "a name that is not all UTF-8");

    std::vector<StoreProblem> problems;
    std::vector<StoreCertificate> store = load_store(d, &problems);

    struct Expected {
        const char* file;
        bool skipped;
        const char* reason;
    };
    const Expected expected[] = {
        {"b-password.p12", true,
         "it is protected by a password (the store reads PKCS#12 files with an empty password)"},
        {"c-passphrase.pem", false,
         "its private key is under a passphrase, which the store cannot ask for"},
        {"d-truncated.pem", true, "its certificate cannot be decoded"},
        {"e-text.pem", true, "it holds no PEM certificate"},
        {"f-text.pfx", true, "it is not a PKCS#12 file"},
        {"g-cut.p12", true, "it is not a PKCS#12 file"},
        {"i-\xD7\xA9\xFF.pem", true, "it holds no PEM certificate"},
    };
    ASSERT_EQ(problems.size(), std::size(expected));
    for (std::size_t i = 0; i < problems.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(problems[i].file, d / expected[i].file);
        EXPECT_EQ(problems[i].skipped, expected[i].skipped);
        EXPECT_EQ(problems[i].reason, expected[i].reason);
    }
    EXPECT_EQ(problems[0].text(), "The certificate file " + (d / "b-password.p12").string() +
                                      " is skipped: " + expected[0].reason + ".");
    EXPECT_EQ(problems[1].text(), "The certificate file " + (d / "c-passphrase.pem").string() +
                                      " is used without a private key: " + expected[1].reason +
                                      ".");
    // The line is UTF-8 whatever the name: the Hebrew letter stays, the stray byte does not.
    EXPECT_EQ(problems[6].text(), "The certificate file " + d.string() +
                                      "/i-\xD7\xA9?.pem is skipped: it holds no PEM certificate.");
    // The good file and the certificate under a passphrase, without its key.
    ASSERT_EQ(store.size(), 2u);
    EXPECT_TRUE(store[0].has_private_key());
    EXPECT_EQ(store[1].thumbprint(), valid_a_->thumbprint());
    EXPECT_FALSE(store[1].has_private_key());
}

TEST_F(CertStore, KeyOfAnotherCertificateCountsAsNoKey) {
    write_to_store(*valid_a_, dir_.path(), "cert", false, false);
    write_to_store(*valid_b_, dir_.path(), "other", false, true);
    std::string other = slurp(dir_.path() / "other.pem");
    spit(dir_.path() / "mixed.pem",
         slurp(dir_.path() / "cert.pem") + other.substr(other.find("-----BEGIN PRIVATE KEY")));
    std::vector<StoreProblem> problems;
    auto mixed = load_certificate_file(dir_.path() / "mixed.pem", &problems);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->thumbprint(), valid_a_->thumbprint());
    EXPECT_FALSE(mixed->has_private_key());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_FALSE(problems[0].skipped);
    EXPECT_EQ(problems[0].reason, "its private key does not belong to its certificate");
}

TEST_F(CertStore, ReadsLegacyPkcs12) {
    fs::path pem = write_to_store(*valid_a_, dir_.path(), "source", false, true);
    fs::path p12 = dir_.path() / "legacy.p12";
    BRENVALD_REQUIRE_TOOL("openssl");
    if (run_command("openssl pkcs12 -export -legacy -passout pass: -in " +
                    shell_quote(pem.string()) + " -out " + shell_quote(p12.string()) +
                    " 2>/dev/null") != 0)
        GTEST_SKIP() << "openssl cannot write RC2/3DES PKCS#12 here";
    auto loaded = load_certificate_file(p12);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->thumbprint(), valid_a_->thumbprint());
    EXPECT_TRUE(loaded->has_private_key());
}

TEST_F(CertStore, RecordDescribesTheCertificate) {
    fs::path pem = write_to_store(*valid_a_, dir_.path(), "signer", false, false);
    auto c = load_certificate_file(pem);
    ASSERT_TRUE(c);
    CertificateInfo r = certificate_record(*c);

    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "error", "subject", "issuer", "thumbprint",
                                              "serialNumber", "validFrom", "validTo", "pinVerified",
                                              "publicKey", "signatureData", "certificate"}));
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["error"], "");
    EXPECT_EQ(r["subject"], "CN=Valid One, O=Example Org, C=IL");
    EXPECT_EQ(r["issuer"], "CN=Valid One, O=Example Org, C=IL");
    EXPECT_EQ(r["thumbprint"], pem_fingerprint_sha1(pem));
    EXPECT_EQ(r["validFrom"], windows_local_time(c->not_before()));
    EXPECT_EQ(r["validTo"], windows_local_time(c->not_after()));
    EXPECT_EQ(r["pinVerified"], true);
    EXPECT_EQ(r["signatureData"], "");

    // The certificate field is the whole DER; the public key field is a bare
    // PKCS#1 RSAPublicKey of the same key.
    std::string der = c->der();
    EXPECT_EQ(r["certificate"], base64_line(der));
    std::string cert_b64 = r["certificate"];
    EXPECT_EQ(cert_b64.find('\n'), std::string::npos);

    std::string key_b64 = r["publicKey"];
    std::vector<unsigned char> key_der(key_b64.size());
    int n = EVP_DecodeBlock(key_der.data(), reinterpret_cast<const unsigned char*>(key_b64.data()),
                            static_cast<int>(key_b64.size()));
    ASSERT_GT(n, 0);
    while (!key_b64.empty() && key_b64.back() == '=') {
        key_b64.pop_back();
        --n;
    }
    const unsigned char* p = key_der.data();
    EVP_PKEY* pub = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, n);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(p, key_der.data() + n);
    EXPECT_EQ(EVP_PKEY_eq(pub, X509_get0_pubkey(c->cert.get())), 1);
    EVP_PKEY_free(pub);
}

TEST(CertificateFields, SerialNumberAsWindowsShowsIt) {
    struct Case {
        std::string serial_hex, shown;
    };
    const Case cases[] = {
        {"01", "01"},
        {"7FFF", "7FFF"},
        {"8F01", "008F01"},  // the sign octet is part of the encoding
        {"0a0b0c0d0e0f", "0A0B0C0D0E0F"},
    };
    for (const Case& c : cases) {
        TestCertOptions o;
        o.serial_hex = c.serial_hex;
        o.ec_key = true;
        EXPECT_EQ(make_test_certificate(o).serial_number(), c.shown);
    }
}

TEST(CertificateFields, ValidityIsTheWindowAroundNow) {
    TestCertOptions o;
    o.ec_key = true;
    o.not_before = std::chrono::hours(-2);
    o.not_after = std::chrono::hours(-1);
    StoreCertificate past = make_test_certificate(o);
    o.not_before = std::chrono::hours(1);
    o.not_after = std::chrono::hours(2);
    StoreCertificate future = make_test_certificate(o);
    o.not_before = std::chrono::hours(-1);
    StoreCertificate now = make_test_certificate(o);
    EXPECT_FALSE(past.is_valid_now());
    EXPECT_FALSE(future.is_valid_now());
    EXPECT_TRUE(now.is_valid_now());
    EXPECT_TRUE(now.is_valid_at(now.not_before()));
    EXPECT_TRUE(now.is_valid_at(now.not_after()));
    EXPECT_FALSE(now.is_valid_at(now.not_after() + 1));
}

TEST(CertificateFields, LocalTimeInWindowsForm) {
    struct Case {
        const char* tz;
        std::time_t t;
        const char* shown;
    };
    const Case cases[] = {
        {"UTC0", 0, "1/1/1970 12:00:00 AM"},           {"UTC0", 12 * 3600, "1/1/1970 12:00:00 PM"},
        {"UTC0", 1797797703, "12/20/2026 8:15:03 PM"}, {"UTC0", 1804151107, "3/4/2027 9:05:07 AM"},
        {"IST-2", 0, "1/1/1970 2:00:00 AM"},
    };
    for (const Case& c : cases) {
        EnvOverride tz("TZ", std::string(c.tz));
        tzset();
        EXPECT_EQ(windows_local_time(c.t), c.shown) << c.tz << " " << c.t;
    }
    tzset();
}

TEST(DemoCertificate, WrittenPrivatelyAndUsableForSigning) {
    TempDir dir("brenvald-demo");
    fs::path store = dir.path() / "new" / "certstore";
    StoreCertificate demo = create_demo_certificate(store);

    // Named by the time it was made, so that two of them differ.
    const std::string subject = demo.subject();
    EXPECT_EQ(subject.rfind("CN=Brenvald Demo Signer 20", 0), 0u) << subject;
    const std::string rest = ", OU=Test certificate - not for real signatures, O=Brenvald";
    ASSERT_GT(subject.size(), rest.size());
    EXPECT_EQ(subject.substr(subject.size() - rest.size()), rest);
    EXPECT_EQ(demo.issuer(), demo.subject());
    EXPECT_EQ(demo.file, store / ("brenvald-demo-" + demo.thumbprint().substr(0, 8) + ".pem"));
#ifndef _WIN32  // Windows' folders are private through the profile's ACLs
    struct stat st {};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(demo.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    X509* x = demo.cert.get();
    EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x)), 2048);
    EXPECT_EQ(X509_check_ca(x), 0);
    EXPECT_EQ(X509_get_key_usage(x),
              static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    ASSERT_NE(serial, nullptr);
    EXPECT_FALSE(BN_is_negative(serial));
    EXPECT_FALSE(BN_is_zero(serial));
    BN_free(serial);
    EXPECT_EQ(demo.not_after() - demo.not_before(), 365 * 24 * 3600);
    EXPECT_LE(std::abs(demo.not_before() - std::time(nullptr)), 300);

    std::vector<StoreCertificate> loaded = load_store(store);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].thumbprint(), demo.thumbprint());
    EXPECT_TRUE(loaded[0].has_private_key());
    EXPECT_TRUE(loaded[0].is_valid_now());
    // Trusted through its copy in Root, without its key there.
    const ChainStores chain = load_chain_stores(store);
    ASSERT_EQ(chain.root.size(), 1u);
    EXPECT_FALSE(chain.root[0].has_private_key());
    EXPECT_EQ(find_by_thumbprint(loaded, demo.thumbprint(), &chain), &loaded[0]);
}
