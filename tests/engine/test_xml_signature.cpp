// Signature assembly without a signer: the canonical SignedInfo, the batch
// cache's bookkeeping, the namespace fix-up and the Signature's written form.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/cert_store.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/xml_signature.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_certificates.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Drives the batch path by hand: prepare the shared _batch_signature_cache, collect one canonical
// SignedInfo per index, put signatures into the cache, then run the signing call again to write
// the chosen one into a freshly built document. The cache is global and outlives a test, so each
// batch test prepares or resets it first. The remaining tests cover a reference to an absent
// element and the string edit that adds empty default namespace declarations.
const std::string kDs = "http://www.w3.org/2000/09/xmldsig#";

// Only the digest varies; every other octet is fixed, since a signature covers exactly these
// octets. Canonical XML writes start and end tag pairs even for empty elements and puts the
// default namespace declaration before prefixed ones. The sdoc declaration appears although
// nothing inside uses the prefix, because inclusive canonicalization carries down the namespaces
// in scope.
std::string expected_canonical(const std::string& digest) {
    return "<SignedInfo xmlns=\"" + kDs + "\" xmlns:sdoc=\"" + kFormatNamespace +
           "\"><CanonicalizationMethod "
           "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></"
           "CanonicalizationMethod><SignatureMethod Algorithm=\"" +
           kDs + "rsa-sha1\"></SignatureMethod><Reference URI=\"#" + kPdfSignedInfoId +
           "\"><Transforms><Transform Algorithm=\"" + kDs +
           "enveloped-signature\"></Transform></Transforms><DigestMethod Algorithm=\"" + kDs +
           "sha1\"></DigestMethod><DigestValue>" + digest +
           "</DigestValue></Reference></SignedInfo>";
}

// Signing moves the document out of the template, so each signing call needs a new one. The input
// is constant, which keeps the digest the same from build to build.
XmlTemplate tiny() {
    return create_xml_template(to_bytes("%PDF-1.4 tiny"), "tiny.pdf");
}

CertificateInfo record(const char* subject) {
    CertificateInfo c = {{"success", true}, {"thumbprint", "00"}, {"certificate", "QUJD"}};
    if (subject) c["subject"] = subject;
    return c;
}

// A certificate with its key, and the record that names it.
struct Signer {
    // Must stay declared before info, whose initializer reads it.
    StoreCertificate cert = make_test_certificate();
    CertificateInfo info = certificate_record(cert);

    // Takes the raw octets, not their hash: EVP_DigestSign does the SHA-1 step itself, matching
    // the rsa-sha1 method named in the SignedInfo. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    Bytes sign(const Bytes& data) const {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t len = 0;
        EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sha1(), nullptr, cert.key.get()), 1);
        // With a null buffer this only reports the largest possible length; the second call stores
        // the real one, hence the resize afterwards.
        EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size()), 1);
        Bytes sig(len);
        EXPECT_EQ(EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()), 1);
        sig.resize(len);
        return sig;
    }
};

// The last argument selects the collecting phase: the SignedInfo goes to the cache under the
// index, and the returned text holds a Signature still without its value.
std::string collect(int index) {
    XmlTemplate t = tiny();
    XmlDocPtr doc = sign_xml_with_xmldsig(std::move(t.doc), t.info_id, record("CN=A"), t.digest,
                                          true, index, true);
    return serialize_element(xmlDocGetRootElement(doc.get()));
}

// Searching for the tag together with " xmlns=" avoids stopping at SignatureMethod or
// SignatureValue. The 4 skips Id=" itself: with Id="ab" found at 10, the value starts at 14, the
// closing quote is at 16, and two characters are returned. The octets must contain such a
// Signature.
std::string signature_id(const std::string& octets) {
    std::size_t p = octets.find("<Signature xmlns=");
    p = octets.find("Id=\"", p) + 4;
    return octets.substr(p, octets.find('"', p) - p);
}

}  // namespace

TEST(Batch, CollectKeepsTheCanonicalSignedInfoPerIndex) {
    prepare_batch_signing({"a", "b"});
    std::string first = collect(0);
    std::string second = collect(1);
    const auto& items = _batch_signature_cache.data_items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, 0);
    EXPECT_EQ(items[1].first, 1);
    // Identical canonical octets from two builds, under different Signature Ids.
    EXPECT_EQ(as_text(items[0].second), expected_canonical(tiny().digest));
    // Holds because the Signature's Id lies outside SignedInfo, which lets a later build of the
    // same document use a signature made over an earlier one.
    EXPECT_EQ(items[0].second, items[1].second);
    EXPECT_NE(signature_id(first), signature_id(second));
    EXPECT_EQ(signature_id(first).size(), 39u);
    // The unfinished signature has no value and no key information yet.
    EXPECT_EQ(first.find("SignatureValue"), std::string::npos);
    EXPECT_EQ(_batch_signature_cache.document_ids, (std::vector<std::string>{"a", "b"}));
}

TEST(Batch, NothingCollectedBeforePreparationAndNothingToExecute) {
    // Drops whatever an earlier test prepared, so that collecting really meets an unprepared
    // cache.
    _batch_signature_cache = BatchSignatureCache{};
    collect(0);
    EXPECT_TRUE(_batch_signature_cache.data_items.empty());
    LogCapture log;
    EXPECT_FALSE(execute_batch_signing(record("CN=A")));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "No batch data available for signing"));
}

TEST(Batch, SignPhaseTakesTheSignatureCollectedUnderItsIndex) {
    Signer signer;
    prepare_batch_signing();
    collect(0);
    collect(1);
    const Bytes good = signer.sign(_batch_signature_cache.data_items[1].second);
    // Slot 0 holds text that cannot verify, so picking the wrong slot would throw instead of
    // passing unnoticed.
    _batch_signature_cache.signatures = std::vector<Bytes>{to_bytes("sig-zero"), good};

    CertificateInfo without_subject = signer.info;
    // Without a subject the element is still written, but empty, as the expected text below shows.
    without_subject.erase("subject");
    XmlTemplate t = tiny();
    XmlDocPtr doc =
        sign_xml_with_xmldsig(std::move(t.doc), t.info_id, without_subject, t.digest, true, 1);
    std::string octets = serialize_element(xmlDocGetRootElement(doc.get()));
    // One unbroken string also pins the order of the parts and the Signature's place as last child
    // of the root.
    EXPECT_NE(octets.find("<SignatureValue>" + base64_encode(good) +
                          "</SignatureValue><KeyInfo><X509Data><X509SubjectName/>"
                          "<X509Certificate>" +
                          cert_text(signer.info, "certificate") +
                          "</X509Certificate></X509Data></KeyInfo>"
                          "</Signature></sdoc:SignedRoot>"),
              std::string::npos)
        << octets;

    LogCapture log;
    XmlTemplate t2 = tiny();
    try {
        // Two signatures make 0 and 1 the valid indexes, so 2 is the first one past the end.
        sign_xml_with_xmldsig(std::move(t2.doc), t2.info_id, signer.info, t2.digest, true, 2);
        FAIL() << "index 2 of two signatures was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Batch index 2 is out of range");
    }
    EXPECT_TRUE(log.contains(LogLevel::Error, "Batch index 2 is out of range"));
}

TEST(Batch, ASignatureThatIsNotThisDocumentsIsNeverWritten) {
    // What another document's data, another key or a mixed-up run gives back.
    Signer signer, other;
    prepare_batch_signing();
    collect(0);
    const Bytes& mine = _batch_signature_cache.data_items[0].second;
    struct Case {
        const char* name;
        Bytes value;
    };
    // The cases vary one thing at a time: right key over wrong data, right data under the wrong
    // key, and octets that are no signature at all.
    const Case cases[] = {
        {"another document's", signer.sign(to_bytes("<SignedInfo>another</SignedInfo>"))},
        {"another key's", other.sign(mine)},
        {"not a signature", to_bytes("sig-zero")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _batch_signature_cache.signatures = std::vector<Bytes>{c.value};
        XmlTemplate t = tiny();
        try {
            sign_xml_with_xmldsig(std::move(t.doc), t.info_id, signer.info, t.digest, true, 0);
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The signature made for this document does not verify with the "
                      "certificate of the record; nothing was written");
        }
    }
}

TEST(Signature, MissingReferencedElementFails) {
    XmlTemplate t = tiny();
    LogCapture log;
    EXPECT_THROW(sign_xml_with_xmldsig(std::move(t.doc), "il-nowhere", record("CN=A"), t.digest),
                 std::runtime_error);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Could not find element with ID il-nowhere"));
}

TEST(NamespaceFixup, InsertsAnEmptyDefaultDeclarationInTheFourForms) {
    struct Case {
        std::string in, out;
    };
    // The declaration goes right after the element name, ahead of existing attributes. A second
    // xmlns on one tag would be a duplicate attribute and make the XML malformed, while xmlns:a
    // declares only a prefix and does not count.
    const Case cases[] = {
        {"<sdoc:Transforms>", "<sdoc:Transforms xmlns=\"\">"},
        {"<sdoc:Transform Algorithm=\"x\"/>", "<sdoc:Transform xmlns=\"\" Algorithm=\"x\"/>"},
        {"<sdoc:DigestMethod Algorithm=\"x\"/>", "<sdoc:DigestMethod xmlns=\"\" Algorithm=\"x\"/>"},
        {"<sdoc:DigestValue>abc</sdoc:DigestValue>",
         "<sdoc:DigestValue xmlns=\"\">abc</sdoc:DigestValue>"},
        {"<a><sdoc:DigestValue>1</sdoc:DigestValue><sdoc:DigestValue>2</sdoc:DigestValue></a>",
         "<a><sdoc:DigestValue xmlns=\"\">1</sdoc:DigestValue><sdoc:DigestValue "
         "xmlns=\"\">2</sdoc:DigestValue></a>"},
        // A tag that declares the default namespace already is left as it is,
        // so that a document fixed up once can be signed again.
        {"<sdoc:Transform xmlns=\"\" Algorithm=\"x\"/>",
         "<sdoc:Transform xmlns=\"\" Algorithm=\"x\"/>"},
        {"<sdoc:DigestMethod Algorithm=\"x\" xmlns=\"\"/>",
         "<sdoc:DigestMethod Algorithm=\"x\" xmlns=\"\"/>"},
        {"<sdoc:Transform xmlns=\"urn:x\">", "<sdoc:Transform xmlns=\"urn:x\">"},
        {"<sdoc:Transform xmlns:a=\"urn:a\">", "<sdoc:Transform xmlns=\"\" xmlns:a=\"urn:a\">"},
        // Other forms are left alone.
        {"<sdoc:Transforms Id=\"t\">", "<sdoc:Transforms Id=\"t\">"},
        {"<sdoc:DigestValue Id=\"d\">", "<sdoc:DigestValue Id=\"d\">"},
        {"<sdoc:Transform>", "<sdoc:Transform>"},
        {"<DigestValue>x</DigestValue>", "<DigestValue>x</DigestValue>"},
        {"<other:DigestValue>x</other:DigestValue>", "<other:DigestValue>x</other:DigestValue>"},
    };
    for (const Case& c : cases) {
        // The edit happens in place, so it works on a copy of the const case.
        std::string octets = c.in;
        apply_namespace_fixup(octets);
        EXPECT_EQ(octets, c.out) << c.in;
    }
}
