// Verification: kinds of signing, signer entries, and the forgeries it must
// not be fooled by.

#include <gtest/gtest.h>

#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/xml_names.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_fixture.h"
#include "tests/support/test_certificates.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Signs documents, changes them and checks what verification reports: validity, type of signing,
// signer entries, the failure's name and the error text. The fixture signs a PDF and returns its
// path, the string helpers cut and replace parts of the signed XML, and verify_text writes the
// result to one file and verifies it. A change inside what a signature covers must make it
// invalid; one outside must leave it valid or have the document refused for a stated reason.
// Several tests bring in xmlsec1 or a .NET checker as a second producer or judge, so that the
// engine is not measured against itself alone.
const std::string kInvalid = "נמצאו חתימות לא תקינות במסמך";
// Ends with a colon and a space because expect_valid_or_unreadable appends the reason, which is in
// English.
const std::string kUnreadable = "הקובץ מכיל חתימה אך אינו ניתן לפענוח: ";

// Changes the first occurrence only. The ASSERT needs a void function and leaves just this helper:
// the test is then marked failed, but the caller goes on with the text unchanged.
void replace_once(std::string& s, const std::string& from, const std::string& to) {
    std::size_t p = s.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    s.replace(p, from.size(), to);
}

std::string between(const std::string& s, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
    // The result starts after the opening mark, which is looked for from the given offset, and
    // stops before the next closing mark. The caller must know that both occur, as a failed search
    // is not reported here.
    std::size_t a = s.find(open, from) + open.size();
    return s.substr(a, s.find(close, a) - a);
}

class Verification : public SignerEnvironment {
  protected:
    // A PDF signed once, and the path of the result.
    std::string signed_pdf(const std::string& name, const CertificateInfo& info,
                           const std::string& content = "%PDF-1.4\nverify me\n%%EOF\n") {
        // The name a.pdf gives a.pdf.signed in the test's folder. A test that signs twice needs
        // two names, or the second file replaces the first.
        std::string in = pdf(name, content);
        EXPECT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", info));
        return in + ".signed";
    }

    // Every call overwrites the same doc.signed. Tests that read that file afterwards, with
    // load_existing_signed_xml or dotnet_check, therefore see the text verified last.
    VerificationResult verify_text(const std::string& text) {
        spit(dir_ / "doc.signed", text);
        return verify_signed_document(dir_ / "doc.signed");
    }
};

struct Expected {
    int index, level;
    // Level alone does not show an inner signature: with a co-signer beside the signature on top,
    // two entries have level 1 and only the last of them is inner.
    bool inner;
    std::string signer = "Test Signer";
};

void expect_entries(const VerificationResult& r, const std::vector<Expected>& expected) {
    // Stops before the loop when the counts differ, since the loop reads the result by the
    // expected list's positions.
    ASSERT_EQ(r.signature_info.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SignerEntry& e = r.signature_info[i];
        EXPECT_EQ(e.index, expected[i].index) << i;
        EXPECT_EQ(e.level, expected[i].level) << i;
        EXPECT_EQ(e.is_inner, expected[i].inner) << i;
        EXPECT_TRUE(e.valid) << i;
        EXPECT_EQ(e.signer, expected[i].signer) << i;
        EXPECT_EQ(e.organization, "Example Org");
    }
}

}  // namespace

TEST_F(Verification, EveryKindOfSigning) {
    std::string one = signed_pdf("a.pdf", cert_.info);
    std::string two = dir_ / "two.signed", three = dir_ / "three.signed";
    std::string top = dir_ / "top.signed", top_parallel = dir_ / "top2.signed";
    // The files build on each other: two is made from one, three from two, and the last from the
    // document signed on top. Each call therefore needs the one before it to have succeeded.
    ASSERT_TRUE(sign_parallel_signature(one, two, co_signer().info));
    ASSERT_TRUE(sign_parallel_signature(two, three, co_signer(1).info));
    ASSERT_TRUE(sign_on_top_of_signature(one, top, cert_.info));
    ASSERT_TRUE(sign_parallel_signature(top, top_parallel, co_signer().info));

    struct Case {
        std::string file, type;
        std::vector<Expected> entries;
    };
    // The outermost signature comes first. For the co-signed document on top the list reads: the
    // signer on top at level 2, the co-signer beside it, then the inner signature.
    const Case cases[] = {
        {one, "single", {{1, 1, false}}},
        {two, "parallel", {{1, 1, false}, {2, 1, false, "Co Signer 1"}}},
        {three,
         "parallel",
         {{1, 1, false}, {2, 1, false, "Co Signer 1"}, {3, 1, false, "Co Signer 2"}}},
        {top, "on_top", {{1, 2, false}, {2, 1, true}}},
        {top_parallel, "on_top", {{1, 2, false}, {2, 1, false, "Co Signer 1"}, {3, 1, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        VerificationResult r = verify_signed_document(c.file);
        EXPECT_TRUE(r.valid);
        EXPECT_TRUE(r.is_signed);
        EXPECT_FALSE(r.error.has_value());
        EXPECT_EQ(r.signature_type, c.type);
        expect_entries(r, c.entries);
    }

    // The record's keys, in order; is_inner only on inner entries.
    nlohmann::ordered_json j = to_json(verify_signed_document(top));
    std::vector<std::string> keys;
    for (auto& item : j.items()) keys.push_back(item.key());
    // The list is exact, so a valid document's record must also have no error key.
    EXPECT_EQ(keys, (std::vector<std::string>{"valid", "is_signed", "signatures", "signature_info",
                                              "signature_type"}));
    keys.clear();
    for (auto& item : j["signature_info"][1].items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"index", "signer", "organization", "valid", "subject",
                                        "level", "is_inner", "trust", "trust_detail", "chain"}));
    EXPECT_FALSE(j["signature_info"][0].contains("is_inner"));
    // A search backwards from position 0 can match only at the start, so this asks whether the id
    // begins with the prefix.
    EXPECT_EQ(j["signatures"][0]["id"].get<std::string>().rfind("il-", 0), 0u);
}

TEST_F(Verification, TamperingMakesTheSignatureInvalid) {
    std::string doc = slurp(signed_pdf("t.pdf", cert_.info));
    std::string other_key_doc;
    {
        TestCertificate other = make_certificate(store_, "other", "/CN=Someone Else");
        // The content is the same as signed_pdf's default. With other content the digest in
        // SignedInfo would differ and the borrowed value would prove nothing about the key.
        other_key_doc = slurp(signed_pdf("t2.pdf", other.info, "%PDF-1.4\nverify me\n%%EOF\n"));
    }
    // Same document and canonical SignedInfo, so another key's value fits in.
    std::string foreign_value = between(other_key_doc, "<SignatureValue>", "</SignatureValue>");

    // Each with the failure's name, from which the window words its reason.
    struct Case {
        const char* label;
        std::function<void(std::string&)> change;
        const char* failure;
        // Decides which error is expected: without a name the plain message, with one the message
        // that ends in that algorithm.
        std::string unsupported = "";  // the algorithm the reason names
    };
    const Case cases[] = {
        {"payload character", [](std::string& d) { replace_once(d, "JVBERi0x", "JVBERi0y"); }, kFailureContentChanged},
        {"signature value of another key",
         [&](std::string& d) {
             // Only the text between the tags is exchanged, so the markup stays well formed and
             // the check of the value against the certificate's key has to notice.
             replace_once(d, between(d, "<SignatureValue>", "</SignatureValue>"), foreign_value);
         }, kFailureSignatureMismatch},
        {"rewritten subject name",
         [](std::string& d) {
             // The name stands in KeyInfo, which the signature's reference does not cover. The
             // digest and the value still agree, so only the comparison with the certificate's
             // subject can catch this.
             replace_once(d, "<X509SubjectName>CN=Test Signer, O=Example Org, C=IL",
                          "<X509SubjectName>CN=Prime Minister, O=Government, C=IL");
         }, kFailureSubjectMismatch},
        {"another digest method",
         [](std::string& d) { replace_once(d, "xmldsig#sha1\"", "xmldsig#sha256\""); },
         kFailureUnsupportedAlgorithm, "http://www.w3.org/2000/09/xmldsig#sha256"},
        {"canonicalisation with comments",
         [](std::string& d) {
             // The closing quote is part of the text looked for, so that the suffix ends up inside
             // the attribute's value.
             replace_once(d, "REC-xml-c14n-20010315\"", "REC-xml-c14n-20010315#WithComments\"");
         },
         kFailureUnsupportedAlgorithm,
         "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments"},
        {"an extra transform",
         [](std::string& d) {
             // The added transform follows the permitted one. It must be refused by name, and not
             // carried out or reported as a changed digest.
             replace_once(d, "</Transforms>",
                          "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"/>"
                          "</Transforms>");
         },
         kFailureUnsupportedAlgorithm, "http://www.w3.org/TR/1999/REC-xpath-19991116"},
        {"duplicated Id",
         [](std::string& d) {
             // The note lies outside the signed part, so its content could break no digest. But
             // the reference points at an Id, and with two elements bearing it the covered one
             // would be ambiguous.
             replace_once(
                 d, "</sdoc:SignedRoot>",
                 std::string("<sdoc:Note Id=\"") + kPdfSignedInfoId + "\"/></sdoc:SignedRoot>");
         }, kFailureMalformed},
        {"duplicated as xml:id",
         [](std::string& d) {
             // An xml:id attribute is an identifier by its own standard, whatever the element, so
             // it must clash with a plain Id too.
             replace_once(
                 d, "</sdoc:SignedRoot>",
                 std::string("<sdoc:Note xml:id=\"") + kPdfSignedInfoId + "\"/></sdoc:SignedRoot>");
         }, kFailureMalformed},
        {"certificate that is not one",
         [](std::string& d) {
             replace_once(d, between(d, "<X509Certificate>", "</X509Certificate>"), "QUJDRA==");
         }, kFailureCertificateUnreadable},
    };
    for (const Case& c : cases) {
        // Each change works on a fresh copy; otherwise a later case would also carry the earlier
        // damage and might fail for the wrong reason.
        std::string changed = doc;
        c.change(changed);
        VerificationResult r = verify_text(changed);
        EXPECT_FALSE(r.valid) << c.label;
        EXPECT_EQ(r.error.value_or(""),
                  c.unsupported.empty()
                      ? kInvalid
                      : kInvalid + ": חתימה משתמשת באלגוריתם שאינו נתמך: " + c.unsupported)
            << c.label;
        ASSERT_EQ(r.signature_info.size(), 1u) << c.label;
        EXPECT_FALSE(r.signature_info[0].valid) << c.label;
        EXPECT_EQ(r.signature_info[0].failure, c.failure) << c.label;
    }
    // The unchanged document names no failure, which shows that the ones above come from the
    // changes.
    EXPECT_EQ(verify_text(doc).signature_info[0].failure, "");
    // The name shown is the certificate's, whatever the document claims.
    std::string claimed = doc;
    replace_once(claimed, "<X509SubjectName>CN=Test Signer, O=Example Org, C=IL",
                 "<X509SubjectName>CN=Prime Minister, O=Government, C=IL");
    VerificationResult r = verify_text(claimed);
    EXPECT_EQ(r.signature_info[0].signer, "Test Signer");
    // The two fields differ on purpose: signer is taken from the certificate, while subject
    // repeats what the document says.
    EXPECT_EQ(r.signature_info[0].subject, "CN=Prime Minister, O=Government, C=IL");
}

TEST_F(Verification, AForgedObjectPlacedFirstBorrowsNothing) {
    std::string doc = slurp(signed_pdf("w.pdf", cert_.info));
    // The forged object comes first: loading shows its payload, the signature
    // covers the real one further on.
    std::string forged =
        "<sdoc:SignedObject MimeType=\"application/pdf\" Id=\"il-forged\">"
        "<sdoc:SignedInfo Id=\"il-forged-info\"><sdoc:Data MimeType=\"application/pdf\" "
        "DataEncodingType=\"base64\">" +
        base64_encode(std::string("%PDF-1.4 pay the bearer")) +
        "</sdoc:Data></sdoc:SignedInfo></sdoc:SignedObject>";
    // The real object's start tag is put back after the forged one, and the forged one has Ids of
    // its own. The signature's reference therefore still finds the real content, which has not
    // changed.
    replace_once(doc, "<sdoc:SignedObject ", forged + "<sdoc:SignedObject ");
    VerificationResult r = verify_text(doc);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.error.value_or(""), kInvalid);
    // Shows why the result may not be valid: loading takes the first object, so a reader would be
    // shown a payload that nobody signed.
    EXPECT_EQ(as_text(load_existing_signed_xml(dir_ / "doc.signed").payload),
              "%PDF-1.4 pay the bearer");
}

TEST_F(Verification, SubjectNamesMissingEmptyAndQuoted) {
    std::string doc = slurp(signed_pdf("s.pdf", cert_.info));
    std::string two = dir_ / "two.signed";
    // The path is spelt out here because signed_pdf's return value went straight into slurp; it is
    // the PDF's name with .signed added.
    ASSERT_TRUE(sign_parallel_signature(dir_ / "s.pdf.signed", two, co_signer().info));

    // Without X509SubjectName, or with an empty one, a signature is still
    // checked and listed, named from its certificate.
    const std::string subject_name =
        "<X509SubjectName>CN=Test Signer, O=Example Org, C=IL</X509SubjectName>";
    std::string parallel = slurp(two);
    // Takes out the first signer's name alone. The indexes 1 and 2 then show that the unnamed
    // signature is neither skipped nor moved.
    replace_once(parallel, subject_name, "");
    VerificationResult r = verify_text(parallel);
    ASSERT_EQ(r.signature_info.size(), 2u);
    EXPECT_EQ(r.signature_info[0].index, 1);
    EXPECT_EQ(r.signature_info[1].index, 2);
    EXPECT_TRUE(r.valid);

    // The element left out, written empty, or holding a blank all count as no claim: there is
    // nothing to compare, and the subject shown comes from the certificate.
    for (const std::string& written : {std::string(), std::string("<X509SubjectName/>"),
                                       std::string("<X509SubjectName> </X509SubjectName>")}) {
        SCOPED_TRACE(written);
        std::string one = doc;
        replace_once(one, subject_name, written);
        r = verify_text(one);
        EXPECT_TRUE(r.valid) << r.error.value_or("");
        ASSERT_EQ(r.signature_info.size(), 1u);
        EXPECT_EQ(r.signature_info[0].signer, "Test Signer");
        EXPECT_EQ(r.signature_info[0].organization, "Example Org");
        EXPECT_EQ(r.signature_info[0].subject, "CN=Test Signer, O=Example Org, C=IL");
    }

    // The certificate's subject in other written forms is the same name.
    for (const char* same : {"cn=Test Signer, o=Example Org, c=IL",
                             "C=IL, O=Example Org, CN=Test Signer"}) {
        std::string one = doc;
        // Neither the case of the attribute types nor the order of the parts may count as a
        // difference, while another value, as in the tampering test, does.
        replace_once(one, subject_name, std::string("<X509SubjectName>") + same +
                                            "</X509SubjectName>");
        EXPECT_TRUE(verify_text(one).valid) << same;
    }

    // Windows quotes a value holding a comma; that is no mismatch.
    TestCertOptions quoted;
    quoted.subject = {{"C", "IL"}, {"O", "Example Org"}, {"CN", "Doe, John"}};
    StoreCertificate cert = make_test_certificate(quoted);
    write_to_store(cert, store_, "quoted", false, true);
    write_to_root_store(cert, store_, "quoted");
    CertificateInfo info = certificate_record(cert);
    // The record quotes the name, and signing carries this form into the document, where it has to
    // match the certificate's unquoted value.
    EXPECT_EQ(info["subject"], "CN=\"Doe, John\", O=Example Org, C=IL");
    r = verify_signed_document(signed_pdf("q.pdf", info));
    EXPECT_TRUE(r.valid);
    // No quotes and no cut at the comma, because the name is read from the certificate. Splitting
    // the written subject would give only its first half, as the parsing test shows.
    EXPECT_EQ(r.signature_info[0].signer, "Doe, John");
}

TEST(SubjectParsing, NameAndOrganisation) {
    struct Case {
        std::optional<std::string> subject;
        std::string name, organization;
    };
    const std::string u = kUnknown;
    // The rules behind the rows: O wins over OU wherever it stands, the first OU counts but the
    // last CN, types are matched in upper case only, and blanks around type and value are dropped.
    const Case cases[] = {
        {"CN=Test Signer, OU=Unit, O=Example Org, C=IL", "Test Signer", "Example Org"},
        {"CN=Test Signer, OU=Unit, C=IL", "Test Signer", "Unit"},
        {"CN=A, OU=First, OU=Second", "A", "First"},
        {"OU=Unit, O=Org, OU=Later", u, "Org"},
        {"O=Org", u, "Org"},
        {"cn=lower, o=case", u, u},
        {"CN=First, CN=Second", "Second", u},
        {"CN=\"Doe, John\", O=X", "\"Doe", "X"},
        {"  CN = Spaced  ,junk, =nothing", "Spaced", u},
        {"", u, u},
        {std::nullopt, u, u},
    };
    for (const Case& c : cases) {
        // Parts are split at every comma, quoted or not. The quoted Doe, John thus gives the name
        // up to the comma with its opening quote, and the rest is passed over because it holds no
        // equals sign.
        SubjectNames n = parse_certificate_subject(c.subject);
        EXPECT_EQ(n.name, c.name) << c.subject.value_or("(none)");
        EXPECT_EQ(n.organization, c.organization) << c.subject.value_or("(none)");
    }
}

TEST_F(Verification, WhatIsNotASignedDocument) {
    TempDir d;
    // The name ends in .signed but the content is a plain PDF, so this shows that the content
    // decides.
    spit(d / "plain.pdf.signed", "%PDF-1.4\n%%EOF\n");
    VerificationResult r = verify_signed_document(d / "plain.pdf.signed");
    EXPECT_FALSE(r.is_signed);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.error.value_or(""), "הקובץ אינו חתום בפורמט תקין");
    EXPECT_TRUE(r.signature_info.empty());

    std::string doc = slurp(signed_pdf("x.pdf", cert_.info));
    // No signatures.
    std::string bare = doc.substr(0, doc.find("<Signature ")) + "</sdoc:SignedRoot>";
    // The text was cut at the first signature and the root closed again, so it is well formed. It
    // still counts as a signed document, one without signatures, and gets a different error from
    // the plain PDF.
    r = verify_text(bare);
    EXPECT_TRUE(r.is_signed);
    EXPECT_EQ(r.error.value_or(""), "לא נמצאו חתימות בקובץ");
    // Truncated anywhere: a record, never a crash.
    for (std::size_t cut : {doc.size() / 3, doc.size() / 2, doc.size() - 20}) {
        // The cuts fall at a third, at half and 20 characters before the end. In no case is the
        // root element closed, so the text cannot be parsed as a whole.
        r = verify_text(doc.substr(0, cut));
        EXPECT_FALSE(r.valid) << cut;
        EXPECT_TRUE(r.error.has_value()) << cut;
    }
    // An XML payload that is not a signed document leaves the type alone.
    std::string xml_payload = doc;
    replace_once(xml_payload, "MimeType=\"application/pdf\" DataEncodingType",
                 "MimeType=\"application/xml\" DataEncodingType");
    // Only the type is checked. The attribute lies inside the signed content, so changing it
    // breaks the signature as well, but the payload must not be taken for an inner level.
    r = verify_text(xml_payload);
    EXPECT_EQ(r.signature_type, "single");
}

TEST_F(Verification, HostileDocumentsAreRefusedCleanly) {
    std::string doc = slurp(signed_pdf("h.pdf", cert_.info));
    // Drops the first line, the XML declaration, because a DOCTYPE has to stand between the
    // declaration and the root element.
    std::string body = doc.substr(doc.find('\n') + 1);
    spit(dir_ / "secret.txt", "c2VjcmV0");
    std::string laughs = "<!DOCTYPE sdoc:SignedRoot [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 10; ++i) {
        // Each entity refers ten times to the one before it. The first has 10 characters, the
        // second 100, and after nine rounds the last would expand to ten thousand million.
        laughs += "<!ENTITY " + std::string(1, char('a' + i)) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&" + std::string(1, char('a' + i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    const std::string decl = "<?xml version='1.0' encoding='utf-8'?>\n";
    const std::string cases[] = {
        decl + laughs + body,
        decl + "<!DOCTYPE sdoc:SignedRoot [<!ENTITY x SYSTEM \"file://" + (dir_ / "secret.txt") +
            "\">]>" + body,
        decl + "<!DOCTYPE sdoc:SignedRoot SYSTEM \"http://127.0.0.1:9/evil.dtd\">" + body,
    };
    for (const std::string& c : cases) {
        VerificationResult r = verify_text(c);
        // Still recognised as signed, but refused for the DOCTYPE itself: the body refers to none
        // of the entities, so the refusal does not wait for an expansion or a file access.
        EXPECT_TRUE(r.is_signed);
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(r.error.value_or(""),
                  "הקובץ מכיל הגדרת סוג מסמך (DOCTYPE), ואלה אינן מותרות במסמך חתום");
    }
}

TEST_F(Verification, ADocumentSignedByXmlsecOverOurTemplate) {
    // xmlsec1 fills in the digest and the value (base64 with line breaks) over
    // a template in our format.
    BRENVALD_REQUIRE_TOOL("xmlsec1");
    std::string doc = slurp(signed_pdf("x.pdf", cert_.info));
    // Emptied elements are what xmlsec1 fills in. Values left standing would not show whose digest
    // and signature were verified.
    replace_once(doc, between(doc, "<DigestValue>", "</DigestValue>"), "");
    replace_once(doc, between(doc, "<SignatureValue>", "</SignatureValue>"), "");
    spit(dir_ / "template.xml", doc);
    std::string key = dir_ / "key.pem";
    // Writes the private key alone into a file of its own, in the PEM form that xmlsec1 is given
    // below.
    ASSERT_EQ(run_command("openssl pkey -in " + shell_quote(cert_.pem_path) + " -out " +
                          shell_quote(key)),
              0);
    std::string out;
    // Without a DTD, xmlsec1 does not know which attribute is an identifier. The option names it
    // for the signed element; otherwise the reference to its Id could not be resolved.
    int rc = run_command("xmlsec1 --sign --privkey-pem " + shell_quote(key) +
                             " --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo"
                             " --output " +
                             shell_quote(dir_ / "xmlsec.signed") + " " +
                             shell_quote(dir_ / "template.xml") + " 2>&1",
                         &out);
    ASSERT_EQ(rc, 0) << out;
    std::string signed_by_xmlsec = slurp(dir_ / "xmlsec.signed");
    // Makes sure that the value really is broken over lines, or the test would pass without trying
    // that form.
    EXPECT_NE(between(signed_by_xmlsec, "<SignatureValue>", "</SignatureValue>").find('\n'),
              std::string::npos);
    VerificationResult r = verify_signed_document(dir_ / "xmlsec.signed");
    EXPECT_TRUE(r.valid) << r.error.value_or("");
}

namespace {

// A document of ASCII text in UTF-16, with the recognition strings spelt out
// by the octets of the characters of a comment, two to a character.
std::string in_utf16(const std::string& ascii_doc, bool big_endian) {
    // These are the strings that mark a signed document. In UTF-16 the real tags have a zero octet
    // beside every character, so they do not appear in the octets as written here.
    std::string hidden = "<?xml xmldigsig <sdoc:SignedRoot <sdoc:SignedObject <sdoc:SignedInfo ";
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!-- > ";
    for (std::size_t i = 0; i < hidden.size(); i += 2) {
        // The pair is packed so that the octets come out in reading order. For 3C and 3F the
        // character is 3C3F in big endian and 3F3C in little endian, and both are written as 3C
        // 3F.
        auto a = static_cast<char16_t>(hidden[i]), b = static_cast<char16_t>(hidden[i + 1]);
        text += big_endian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    }
    text += u"-->";
    // Leaves out the first line, whose declaration names another encoding. Widening character by
    // character is right only while the document is plain ASCII.
    for (char c : ascii_doc.substr(ascii_doc.find('\n') + 1)) text += static_cast<char16_t>(c);
    // The byte order mark, which tells the parser which octet of each pair comes first.
    std::string octets = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        octets += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return octets;
}

// The same document declared UTF-7, `inserted` before the root's end tag with
// every "<" of it written as "+ADw-".
std::string in_utf7(const std::string& ascii_doc, const std::string& inserted) {
    // The old declaration goes, as the new one at the end names UTF-7. The body is then escaped
    // before the hidden part is put in, so that part is not escaped twice.
    std::string body = ascii_doc.substr(ascii_doc.find('\n') + 1), escaped;
    // A plus sign starts an encoded run in UTF-7. Those of the base64 text are therefore written
    // as plus and minus, which decodes to a single plus.
    for (char c : body) escaped += c == '+' ? std::string("+-") : std::string(1, c);
    std::string hidden;
    for (char c : inserted) hidden += c == '<' ? std::string("+ADw-") : std::string(1, c);
    // The last end tag is the root's own, so the addition lies outside the signed content. As
    // octets it holds no opening bracket; only a decoder would see tags in it.
    escaped.insert(escaped.rfind("</sdoc:SignedRoot>"), hidden);
    return "<?xml version='1.0' encoding='UTF-7'?>\n" + escaped;
}

std::string nested(int levels, const std::string& name = "sdoc:N") {
    std::string open, close;
    // Both strings grow by one tag in each round, so they stay balanced: two levels give two start
    // tags followed by two end tags, and none gives nothing.
    for (int i = 0; i < levels; ++i) {
        open += "<" + name + ">";
        close += "</" + name + ">";
    }
    return open + close;
}

// Valid when `error` is empty, else refused as unreadable with that reason.
void expect_valid_or_unreadable(const VerificationResult& r, const std::string& error) {
    // Holds for both outcomes: a refused document was still recognised as signed, which sets it
    // apart from a file that is no signed document.
    EXPECT_TRUE(r.is_signed);
    if (error.empty()) {
        EXPECT_TRUE(r.valid) << r.error.value_or("");
    } else {
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(r.error.value_or(""), kUnreadable + error);
        EXPECT_TRUE(r.signature_info.empty());
    }
}

// Attributes a0, a1 and so on: the names must differ, because XML forbids the same one twice in an
// element and the document would be refused for that instead.
std::string wide(int attributes) {
    std::string tag = "<sdoc:W";
    for (int i = 0; i < attributes; ++i) tag += " a" + std::to_string(i) + "='x'";
    return tag + "/>";
}

}  // namespace

TEST_F(Verification, TooDeepOrTooWideIsRefusedBeforeParsing) {
    // Outside the signed content, so that only the shape is at stake.
    std::string doc = slurp(signed_pdf("d.pdf", cert_.info));
    struct Case {
        const char* name;
        std::string inserted;
        std::string error;  // empty: valid
    };
    // The root is itself a level, so nested(256) reaches 257 and is refused, while nested(254)
    // reaches 255 and passes. For attributes the limit of 256 itself is tried and allowed.
    const Case cases[] = {
        {"100,000 levels", nested(100000), "The document is nested deeper than 256 levels"},
        {"257 levels", nested(256), "The document is nested deeper than 256 levels"},
        {"100,000 attributes", wide(100000),
         "An element of the document has more than 256 attributes"},
        {"255 levels", nested(254), ""},
        {"256 attributes", wide(256), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = doc;
        replace_once(changed, "</sdoc:SignedRoot>", c.inserted + "</sdoc:SignedRoot>");
        expect_valid_or_unreadable(verify_text(changed), c.error);
    }
}

TEST_F(Verification, NoEncodingHidesTheShapeFromTheBounds) {
    // The bounds hold for the markup the parser reads, not for the octets.
    std::string doc = slurp(signed_pdf("e.pdf", cert_.info));
    std::string deep_in_object = doc;
    // Placed inside the signature this time, in its own Object, to show that the bound also holds
    // there and not only beneath the root.
    replace_once(deep_in_object, "</Signature>",
                 "<Object>" + nested(100000, "N") + "</Object></Signature>");
    std::string siblings = doc;
    std::string empties;
    // Neither deep nor wide: every element is an empty child of the root, so only the bound on the
    // number of elements can refuse them.
    for (int i = 0; i < 1000000; ++i) empties += "<sdoc:E/>";
    replace_once(siblings, "</sdoc:SignedRoot>", empties + "</sdoc:SignedRoot>");
    // The encoding is refused by its name. The row with nothing hidden gets the same answer, so
    // the refusal does not depend on finding a bad shape.
    const std::string utf7 =
        "The document's encoding \"UTF-7\" is not accepted: only UTF-8, "
        "UTF-16 and ISO-8859-1 are read";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: valid
    };
    // The two plain UTF-16 rows must be valid, so the recognition strings in a comment and the
    // change of encoding may not disturb the digest.
    const Case cases[] = {
        {"UTF-16BE", in_utf16(doc, true), ""},
        {"UTF-16LE", in_utf16(doc, false), ""},
        {"UTF-16BE, 100,000 levels in an Object", in_utf16(deep_in_object, true),
         "The document is nested deeper than 256 levels"},
        {"UTF-16LE, 100,000 levels in an Object", in_utf16(deep_in_object, false),
         "The document is nested deeper than 256 levels"},
        {"UTF-7, 100,000 levels", in_utf7(doc, nested(100000)), utf7},
        {"UTF-7, 100,000 attributes", in_utf7(doc, wide(100000)), utf7},
        {"UTF-7, nothing hidden", in_utf7(doc, ""), utf7},
        {"1,000,000 empty siblings", siblings, "The document has more than 200000 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_valid_or_unreadable(verify_text(c.text), c.error);
    }
}

TEST_F(Verification, ManyParallelCopiesOfOneSignatureAreEachChecked) {
    // Every copy is checked on its own (the payload's digest is taken once);
    // one copy broken among them is found.
    std::string doc = slurp(signed_pdf("c.pdf", cert_.info));
    std::size_t from = doc.find("<Signature ");
    // The 12 is the length of the closing tag, so that the piece runs from the start tag to the
    // end of the element.
    std::string signature = doc.substr(from, doc.find("</Signature>") + 12 - from);
    std::string broken = signature;
    // Lengthens the value and leaves SignedInfo and the payload alone, so this copy fails by
    // itself and says nothing about the others.
    replace_once(broken, "<SignatureValue>", "<SignatureValue>AAAA");
    std::string copies;
    // Each under an Id of its own: one Id on two signatures is refused.
    const std::string id = between(signature, "Id=\"", "\"");
    // Starts at 1 because the original is already in the document: 1999 copies and the original
    // make the 2000 entries expected below.
    for (int i = 1; i < 2000; ++i) {
        std::string copy = i == 1500 ? broken : signature;
        // The Id belongs to the Signature element and is not part of its SignedInfo, so a renamed
        // copy still verifies.
        replace_once(copy, id, id + "-" + std::to_string(i));
        copies += copy;
    }
    replace_once(doc, "</sdoc:SignedRoot>", copies + "</sdoc:SignedRoot>");
    VerificationResult r = verify_text(doc);
    EXPECT_EQ(r.signature_type, "parallel");
    ASSERT_EQ(r.signature_info.size(), 2000u);
    // Copy 1500 follows the original and 1499 other copies, which makes it entry 1501. That one
    // must be invalid and every other valid.
    for (const SignerEntry& e : r.signature_info) EXPECT_EQ(e.valid, e.index != 1501) << e.index;
    EXPECT_EQ(r.error.value_or(""), kInvalid);
}

TEST_F(Verification, ALargePayloadIsCheckedWhereItLies) {
    // A payload past the size that is parsed in place: its text is read from
    // the file's own buffer, for the digest and for the inner level alike.
    std::string content = "%PDF-1.4\n";
    // A fixed starting value gives the same varied bytes in every run. Unsigned arithmetic wraps
    // by definition, so the large products are well defined.
    for (unsigned x = 1; content.size() < 300 * 1024; x = x * 1103515245u + 12345u)
        content += static_cast<char>(x >> 16);
    std::string one = signed_pdf("large.pdf", cert_.info, content);
    std::string two = dir_ / "two.signed", top = dir_ / "top.signed";
    ASSERT_TRUE(sign_parallel_signature(one, two, co_signer().info));
    ASSERT_TRUE(sign_on_top_of_signature(two, top, cert_.info));
    std::string changed = slurp(one);
    // The content of 300 KiB becomes about 400 KiB of base64, so 200 KiB past the element's start
    // lies near the middle of its text.
    std::size_t middle = changed.find("<sdoc:Data ") + 200 * 1024;
    // Replaces one base64 letter with another: the text still decodes and has the same length, and
    // only the digest can show the change.
    changed[middle] = changed[middle] == 'A' ? 'B' : 'A';
    spit(dir_ / "changed.signed", changed);

    struct Case {
        std::string file, type;
        std::size_t entries;
        bool valid;
    };
    // The document on top has three entries: its own signature and the two parallel ones of the
    // level beneath it.
    const Case cases[] = {
        {one, "single", 1, true},
        {two, "parallel", 2, true},
        {top, "on_top", 3, true},
        {dir_ / "changed.signed", "single", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The same file goes through both entrances, by path and as octets in memory, which have
        // to agree.
        for (const VerificationResult& r :
             {verify_signed_document(c.file), verify_signed_octets(to_bytes(slurp(c.file)))}) {
            EXPECT_EQ(r.valid, c.valid) << r.error.value_or("");
            EXPECT_EQ(r.signature_type, c.type);
            EXPECT_EQ(r.signature_info.size(), c.entries);
            for (const SignerEntry& e : r.signature_info) EXPECT_EQ(e.valid, c.valid);
        }
    }
}

TEST_F(Verification, ReadAsTheFileComesOrWholeTheAnswerIsTheSame) {
    // A payload of several of the pieces the file is read in, changed early
    // (in the first piece) or late (once it is being hashed), or at its
    // SignedInfo: the file's answer is that of its octets in memory.
    std::string content = "%PDF-1.4\n";
    for (unsigned x = 7; content.size() < 600 * 1024; x = x * 1103515245u + 12345u)
        content += static_cast<char>(x >> 16);
    const std::string doc = slurp(signed_pdf("p.pdf", cert_.info, content));
    // The first character after the start tag of the data element, which is where the base64 text
    // begins.
    const std::size_t data = doc.find('>', doc.find("<sdoc:Data ")) + 1;
    const std::size_t early = data + 1000, late = data + 500 * 1024;
    // Works on a copy of the signed document. A length of 0 inserts the text before the position,
    // and 1 replaces a single character.
    auto changed = [&doc](std::size_t at, std::size_t length, const std::string& by) {
        return std::string(doc).replace(at, length, by);
    };
    // Writes the character as a reference to its number, 65 for an A. A parser gives back the same
    // character, so the canonical form and the digest stay as they were.
    auto reference = [&doc](std::size_t at) { return "&#" + std::to_string(int(doc[at])) + ";"; };
    std::string enveloped = doc;
    const std::size_t from = doc.find("<Signature "), to = doc.find("</Signature>") + 12;
    // Positions taken in the original fit here because the copy is still the same. The place to
    // insert is looked up afterwards, when the text has become shorter.
    enveloped.erase(from, to - from);
    enveloped.insert(enveloped.find("</sdoc:SignedInfo>"), doc.substr(from, to - from));
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // Canonicalisation without comments drops the comment, so that row stays valid. Line breaks
    // are text and belong to what is hashed, so they break the digest even though base64 decoding
    // could ignore them.
    const Case cases[] = {
        {"as signed", doc, true},
        {"a character reference early", changed(early, 1, reference(early)), true},
        {"a character reference late", changed(late, 1, reference(late)), true},
        {"a comment late", changed(late, 0, "<!-- c -->"), true},
        {"lines late", changed(late, 0, "\n\n"), false},
        {"a character changed late", changed(late, 1, doc[late] == 'A' ? "B" : "A"), false},
        {"padding late", changed(late, 0, "="), false},
        {"cut late", doc.substr(0, late), false},
        {"the signature inside the SignedInfo it covers", enveloped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir_ / "doc.signed", c.text);
        VerificationResult from_file = verify_signed_document(dir_ / "doc.signed");
        VerificationResult in_memory = verify_signed_octets(to_bytes(c.text));
        EXPECT_EQ(from_file.valid, c.valid) << from_file.error.value_or("");
        // Compares the complete records, so the two ways must agree on the error text and every
        // entry, and not only on validity.
        EXPECT_EQ(to_json(from_file).dump(), to_json(in_memory).dump());
        // Opened once, its name gone: whichever way it is read (as it comes,
        // whole, or whole after all), it is read from that one opening.
        // (Windows keeps the name of a file that is open.)
        std::unique_ptr<FILE, int (*)(FILE*)> opened(open_file(dir_ / "doc.signed", "rb"),
                                                     &std::fclose);
        ASSERT_TRUE(opened);
#ifndef _WIN32
        std::filesystem::remove(dir_ / "doc.signed");
#endif
        EXPECT_EQ(to_json(verify_signed_document(opened.get(), dir_ / "doc.signed")).dump(),
                  to_json(in_memory).dump());
    }
}

TEST_F(Verification, ASignedDocumentPlacedInASignatureIsNoInnerLevel) {
    // Someone else's genuine document, put unsigned into an Object of the
    // signature of a PDF: what the signature covers, and what extracting
    // gives, is the PDF.
    TestCertificate other = make_certificate(store_, "other", "/CN=Someone Else");
    std::string genuine = slurp(signed_pdf("theirs.pdf", other.info));
    // The inserted document has to be valid on its own; otherwise its being left out of the result
    // would show nothing.
    ASSERT_TRUE(verify_signed_document(dir_ / "theirs.pdf.signed").valid);
    std::string doc = slurp(signed_pdf("mine.pdf", cert_.info));
    // Added after signing, and the document stays valid, so the signature says nothing about this
    // Object. Its data may therefore not be listed as a signed level.
    replace_once(doc, "</Signature>",
                 "<Object><sdoc:Data MimeType=\"application/xml\" DataEncodingType=\"base64\">" +
                     base64_encode(genuine) + "</sdoc:Data></Object></Signature>");
    VerificationResult r = verify_text(doc);
    EXPECT_TRUE(r.valid) << r.error.value_or("");
    EXPECT_EQ(r.signature_type, "single");
    expect_entries(r, {{1, 1, false}});
    EXPECT_EQ(r.signature_info[0].signer, "Test Signer");
}

TEST_F(Verification, AKeyShorterThan1024BitsIsNotValid) {
    BRENVALD_REQUIRE_TOOL("xmlsec1");  // signs as the other producer
    // Made by xmlsec1: the engine signs with no such key.
    TestCertificate weak = make_certificate(store_, "weak", "/CN=Short Key", true, 30, "", 512);
    std::string doc = slurp(signed_pdf("w.pdf", cert_.info));
    // From here on the document becomes a template: digest, value and certificate are emptied for
    // the short key's signature to fill.
    replace_once(doc, between(doc, "<DigestValue>", "</DigestValue>"), "");
    replace_once(doc, between(doc, "<SignatureValue>", "</SignatureValue>"), "");
    // The name has to fit the weak certificate. With the old one, the signature would also fail
    // for a subject mismatch, and the key's length would not be the only reason.
    replace_once(doc, between(doc, "<X509SubjectName>", "</X509SubjectName>"), "CN=Short Key");
    replace_once(doc, between(doc, "<X509Certificate>", "</X509Certificate>"), "");
    spit(dir_ / "template.xml", doc);
    xmlsec_sign(dir_ / "template.xml", dir_ / "weak.signed", weak);
    VerificationResult r = verify_signed_document(dir_ / "weak.signed");
    EXPECT_FALSE(r.valid);
    // The message gives both numbers, the key's 512 bits and the 1024 required. The trust tests
    // set a higher bar: there a 1024-bit key is valid but untrusted.
    EXPECT_EQ(
        r.error.value_or(""),
        kInvalid + ": למפתח ה-RSA של חתימה יש 512 סיביות, קצר מכדי להיות בטוח (נדרשות לפחות 1024)");
    ASSERT_EQ(r.signature_info.size(), 1u);
    EXPECT_FALSE(r.signature_info[0].valid);
    EXPECT_EQ(r.signature_info[0].signer, "Short Key");
}

namespace {

// A second signature as .NET's and other libraries' default KeyInfo writes
// it: the certificate alone, no subject name.
const std::string kCertificateOnlySignature =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"co-sig\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
    "<Reference URI=\"#" +
    std::string(kPdfSignedInfoId) +
    "\"><Transforms><Transform "
    "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/>"
    "</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/>"
    "</X509Data></KeyInfo></Signature>";

}  // namespace

TEST_F(Verification, ACoSignatureWithOnlyItsCertificateIsCheckedAndListed) {
    BRENVALD_REQUIRE_TOOL("xmlsec1");  // signs as the other producer
    TestCertificate other = make_certificate(store_, "other", "/C=IL/O=Other Org/CN=Other Signer");
    std::string doc = slurp(signed_pdf("co.pdf", cert_.info));
    // The second signature goes in beside the first, outside the content both cover, so the first
    // one remains valid while the new one is still empty.
    replace_once(doc, "</sdoc:SignedRoot>", kCertificateOnlySignature + "</sdoc:SignedRoot>");
    spit(dir_ / "co-template.xml", doc);
    // The first id option lets the reference be resolved. The second lets the node id pick the
    // co-signature, as xmlsec1 would otherwise take the first signature it finds. The certificate
    // is joined to the key by a comma so that it can be written into KeyInfo.
    std::string cmd = "xmlsec1 --sign --privkey-pem " +
                      shell_quote(other.pem_path + "," + other.cert_path) +
                      " --id-attr:Id urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo"
                      " --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Signature"
                      " --node-id co-sig --output " +
                      shell_quote(dir_ / "co.signed") + " " + shell_quote(dir_ / "co-template.xml") +
                      " 2>&1";
    std::string out;
    ASSERT_EQ(run_command(cmd, &out), 0) << cmd << "\n" << out;
    const std::string genuine = slurp(dir_ / "co.signed");
    // Confirms that signing added no subject name to the co-signature; with one, the case this
    // test is about would not arise.
    ASSERT_EQ(genuine.find("X509SubjectName", genuine.find("co-sig")), std::string::npos);

    VerificationResult r = verify_signed_document(dir_ / "co.signed");
    EXPECT_TRUE(r.valid) << r.error.value_or("");
    EXPECT_EQ(r.signature_type, "parallel");
    ASSERT_EQ(r.signature_info.size(), 2u);
    EXPECT_TRUE(r.signature_info[1].valid);
    EXPECT_EQ(r.signature_info[1].signer, "Other Signer");
    EXPECT_EQ(r.signature_info[1].organization, "Other Org");
    // Taken from the certificate, as the document gives no name. The parts come out in the reverse
    // of the order in which the certificate was made with them.
    EXPECT_EQ(r.signature_info[1].subject, "CN=Other Signer, O=Other Org, C=IL");
#ifdef BRENVALD_DOTNET_CHECK
    // The macro is a string, and looking at its first character leaves the step out when it holds
    // no path.
    if (*BRENVALD_DOTNET_CHECK) {
        EXPECT_EQ(dotnet_check(dir_ / "co.signed", &out), 0) << out;
    }
#endif

    // Each forgery of the co-signature makes the document not valid, with
    // the co-signature listed as not valid.
    const std::string own_certificate = between(genuine, "<X509Certificate>", "</X509Certificate>");
    // An offset into the genuine text. It also fits each copy, because the changes that use it
    // search from it before they alter anything.
    const std::size_t co = genuine.find("Id=\"co-sig\"");
    const std::string first_id =
        between(genuine, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"", "\"");
    struct Case {
        const char* label;
        std::function<void(std::string&)> change;
        // False for the shared Id alone: with one Id on two signatures neither can be relied on,
        // while the other changes touch only the co-signature.
        bool first_still_valid;
    };
    const Case cases[] = {
        {"a certificate that is not the signing key",
         [&](std::string& d) {
             std::string theirs = between(d, "<X509Certificate>", "</X509Certificate>", co);
             // The search starts at the co-signature, so the first signer's certificate stays
             // where it is and then stands in both places.
             d.replace(d.find(theirs, co), theirs.size(), own_certificate);
         },
         true},
        {"a changed signature value",
         [&](std::string& d) { d.insert(d.find("<SignatureValue>", co) + 16, "AAAA"); }, true},
        {"no KeyInfo",
         [&](std::string& d) {
             // Without KeyInfo there is no certificate to take a key from, so the signature cannot
             // be checked and has to count as not valid.
             std::size_t from = d.find("<KeyInfo>", co);
             // The 10 is the length of the closing tag, which is removed together with the rest.
             d.erase(from, d.find("</KeyInfo>", from) + 10 - from);
         },
         true},
        {"the first signature's Id",
         [&](std::string& d) { replace_once(d, "Id=\"co-sig\"", "Id=\"" + first_id + "\""); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string forged = genuine;
        c.change(forged);
        r = verify_text(forged);
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(r.error.value_or(""), kInvalid);
        // Still two entries: a signature that cannot be checked may not drop out of the list, or
        // the document would look signed by one person only.
        ASSERT_EQ(r.signature_info.size(), 2u);
        EXPECT_EQ(r.signature_info[0].valid, c.first_still_valid);
        EXPECT_FALSE(r.signature_info[1].valid);
#ifdef BRENVALD_DOTNET_CHECK
        // .NET's verifier says the same of the one whose key is not its certificate's.
        if (*BRENVALD_DOTNET_CHECK && c.first_still_valid) {
            // Reads the doc.signed that verify_text has just written. The checker's exit code is 1
            // for a document it finds invalid and 0 for a valid one.
            EXPECT_EQ(dotnet_check(dir_ / "doc.signed", &out), 1) << out;
        }
#endif
    }
}

#ifdef BRENVALD_DOTNET_CHECK
TEST_F(Verification, ACoSignatureMadeByDotNetsDefaultsIsCheckedAndListed) {
    BRENVALD_REQUIRE_DOTNET_CHECK();
    // SignedXml's default KeyInfo holds the certificate alone.
    TestCertificate other = make_certificate(store_, "other", "/C=IL/O=Other Org/CN=Other Signer");
    const std::string one = signed_pdf("net.pdf", cert_.info);
    std::string out;
    // The arguments are the signed input, the output, the co-signer's key, the Id of the content
    // to sign and the Id that the new signature will bear.
    ASSERT_EQ(run_command(shell_quote(BRENVALD_DOTNET) + " " + shell_quote(BRENVALD_DOTNET_CHECK) +
                              " --cosign " + shell_quote(one) + " " +
                              shell_quote(dir_ / "net.signed") + " " +
                              shell_quote(other.pem_path) + " " + kPdfSignedInfoId +
                              " net-sig 2>&1",
                          &out),
              0)
        << out;
    const std::string genuine = slurp(dir_ / "net.signed");
    const std::size_t co = genuine.find("Id=\"net-sig\"");
    // Every later search starts from this offset, so the test stops here if the new signature is
    // not found.
    ASSERT_NE(co, std::string::npos);
    ASSERT_EQ(genuine.find("X509SubjectName", co), std::string::npos);

    VerificationResult r = verify_signed_document(dir_ / "net.signed");
    EXPECT_TRUE(r.valid) << r.error.value_or("");
    ASSERT_EQ(r.signature_info.size(), 2u);
    EXPECT_EQ(r.signature_info[1].signer, "Other Signer");
    EXPECT_EQ(r.signature_info[1].subject, "CN=Other Signer, O=Other Org, C=IL");

    // Its certificate swapped for the first signer's: not valid, by both.
    std::string forged = genuine;
    const std::string theirs = between(forged, "<X509Certificate>", "</X509Certificate>", co);
    // Replaces the second certificate with the first signer's. The value was made with another
    // key, so it cannot match, while the first signature is untouched.
    forged.replace(forged.find(theirs, co), theirs.size(),
                   between(genuine, "<X509Certificate>", "</X509Certificate>"));
    r = verify_text(forged);
    EXPECT_FALSE(r.valid);
    ASSERT_EQ(r.signature_info.size(), 2u);
    EXPECT_TRUE(r.signature_info[0].valid);
    EXPECT_FALSE(r.signature_info[1].valid);
    EXPECT_EQ(dotnet_check(dir_ / "doc.signed", &out), 1) << out;
}
#endif

// RSA-SHA256 with SHA-256 digests, as we, xmlsec1 and .NET make it, alone and
// beside RSA-SHA1 in one document; an algorithm of any other name is refused
// and named.
TEST_F(Verification, RsaSha256AloneAndBesideRsaSha1) {
    const TestCertificate& other = co_signer();
    SignOptions sha256;
    sha256.algorithm = kRsaSha256;
    const std::string in = pdf("s256.pdf", "%PDF-1.4\nverify me\n%%EOF\n");
    ASSERT_TRUE(sign_pdf(in, in + ".signed", cert_.info, sha256).ok());
    const std::string ours = slurp(in + ".signed");
    // The quotes make this a search for the whole attribute value, so a longer name that merely
    // begins the same would not pass.
    ASSERT_NE(ours.find(std::string("\"") + kRsaSha256Algorithm + "\""), std::string::npos);
    ASSERT_NE(ours.find(std::string("\"") + kSha256Algorithm + "\""), std::string::npos);
    EXPECT_EQ(ours.find("xmldsig#rsa-sha1"), std::string::npos);
    // A SHA-256 digest has 32 octets and a SHA-1 digest 20, so the length shows which one was
    // really computed, whatever the label says.
    EXPECT_EQ(base64_decode(between(ours, "<DigestValue>", "</DigestValue>")).size(), 32u);
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));

    // Ours side by side: an RSA-SHA1 one beside it, and RSA-SHA256 beside RSA-SHA1.
    ASSERT_TRUE(add_parallel_signature(in + ".signed", dir_ / "mixed.signed", other.info).ok());
    // Signed without options, which gives RSA-SHA1. The co-signature added next uses the SHA-256
    // options, the reverse of the pair made just before.
    const std::string sha1_doc = signed_pdf("s1.pdf", cert_.info);
    ASSERT_TRUE(add_parallel_signature(sha1_doc, dir_ / "mixed2.signed", other.info, sha256).ok());

    // xmlsec1's RSA-SHA256 co-signature over an RSA-SHA1 document.
    std::string xmlsec_doc;
    if (have_tool("xmlsec1")) {
        std::string co = kCertificateOnlySignature;
        // The signature method and the digest method are named separately, so both names have to
        // change for a signature that uses SHA-256 throughout.
        replace_once(co, kRsaSha1Algorithm, kRsaSha256Algorithm);
        replace_once(co, kSha1Algorithm, kSha256Algorithm);
        std::string doc = slurp(sha1_doc);
        replace_once(doc, "</sdoc:SignedRoot>", co + "</sdoc:SignedRoot>");
        spit(dir_ / "x256-template.xml", doc);
        std::string out;
        ASSERT_EQ(run_command("xmlsec1 --sign --privkey-pem " +
                                  shell_quote(other.pem_path + "," + other.cert_path) +
                                  " --id-attr:Id "
                                  "urn:brenvald:xmldigsig:signed-document:1.0:SignedInfo"
                                  " --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Signature"
                                  " --node-id co-sig --output " +
                                  shell_quote(dir_ / "x256.signed") + " " +
                                  shell_quote(dir_ / "x256-template.xml") + " 2>&1",
                              &out),
                  0)
            << out;
        xmlsec_doc = slurp(dir_ / "x256.signed");
        // Checks that the tool really signed with the new method, so that the row below cannot
        // pass with a second RSA-SHA1 signature.
        ASSERT_NE(xmlsec_doc.find(kRsaSha256Algorithm), std::string::npos);
    }
    // .NET's RSA-SHA256 co-signature over an RSA-SHA1 document.
    std::string dotnet_doc;
#ifdef BRENVALD_DOTNET_CHECK
    if (*BRENVALD_DOTNET_CHECK) {
        std::string out;
        ASSERT_EQ(run_command(shell_quote(BRENVALD_DOTNET) + " " +
                                  shell_quote(BRENVALD_DOTNET_CHECK) + " --cosign " +
                                  shell_quote(sha1_doc) + " " + shell_quote(dir_ / "n256.signed") +
                                  " " + shell_quote(other.pem_path) + " " + kPdfSignedInfoId +
                                  " net-sig rsa-sha256 2>&1",
                              &out),
                  0)
            << out;
        dotnet_doc = slurp(dir_ / "n256.signed");
        ASSERT_NE(dotnet_doc.find(kRsaSha256Algorithm), std::string::npos);
    }
#endif

    // Takes the document by value, so the text passed in stays as it was and can serve several
    // rows.
    auto changed = [](std::string doc, const std::string& from, const std::string& to) {
        replace_once(doc, from, to);
        return doc;
    };
    const std::string payload = between(ours, "DataEncodingType=\"base64\">", "</sdoc:Data>");
    std::string flipped = payload;
    // Another letter of the base64 alphabet in the same place: the payload still decodes and only
    // its digest changes.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    struct Case {
        const char* label;
        std::string text;  // empty: the producer is not installed
        bool valid;
        std::string reason;  // what the error holds when not valid
    };
    const std::string unsupported = "חתימה משתמשת באלגוריתם שאינו נתמך: ";
    // A known algorithm that does not fit the value gives the plain message, because the check is
    // carried out and fails. An unknown name is refused before any check, and the message names
    // it.
    const Case cases[] = {
        {"ours", ours, true, ""},
        {"ours, payload changed", changed(ours, payload, flipped), false,
         "נמצאו חתימות לא תקינות במסמך"},
        {"ours, relabelled RSA-SHA1", changed(ours, kRsaSha256Algorithm, kRsaSha1Algorithm), false,
         "נמצאו חתימות לא תקינות במסמך"},
        {"ours, digest relabelled SHA-1", changed(ours, kSha256Algorithm, kSha1Algorithm), false,
         "נמצאו חתימות לא תקינות במסמך"},
        {"RSA-SHA1 beside ours", slurp(dir_ / "mixed.signed"), true, ""},
        {"ours beside RSA-SHA1", slurp(dir_ / "mixed2.signed"), true, ""},
        {"xmlsec1's beside RSA-SHA1", xmlsec_doc, true, ""},
        {".NET's beside RSA-SHA1", dotnet_doc, true, ""},
        {"an unknown signature method",
         changed(ours, kRsaSha256Algorithm, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"),
         false, unsupported + "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"},
        {"an unknown digest method",
         changed(ours, kSha256Algorithm, "http://www.w3.org/2001/04/xmlenc#sha512"), false,
         unsupported + "http://www.w3.org/2001/04/xmlenc#sha512"},
    };
    for (const Case& c : cases) {
        // Rows whose producer is not installed have no text. They are passed over and do not count
        // as failures.
        if (c.text.empty()) continue;
        VerificationResult r = verify_text(c.text);
        EXPECT_EQ(r.valid, c.valid) << c.label << ": " << r.error.value_or("");
        // In the mixed documents this holds both signatures to the result, so one valid signature
        // cannot cover for the other.
        for (const SignerEntry& e : r.signature_info) EXPECT_EQ(e.valid, c.valid) << c.label;
        if (c.valid) {
            EXPECT_FALSE(r.error) << c.label;
        } else {
            EXPECT_NE(r.error.value_or("").find(c.reason), std::string::npos)
                << c.label << ": " << r.error.value_or("");
        }
#ifdef BRENVALD_DOTNET_CHECK
        std::string out;
        // Only documents expected to be valid are put to the .NET checker, which reads the file
        // that verify_text wrote last.
        if (*BRENVALD_DOTNET_CHECK && c.valid) {
            EXPECT_EQ(dotnet_check(dir_ / "doc.signed", &out), 0) << c.label << "\n" << out;
        }
#endif
    }
}

// A payload large enough to be hashed as it is read, under a SHA-256
// reference: read again whole, and checked all the same.
TEST_F(Verification, ALargeRsaSha256DocumentIsCheckedWhole) {
    SignOptions sha256;
    sha256.algorithm = kRsaSha256;
    // Three MiB of content become about four MiB of base64, well beyond the other payloads of
    // these tests.
    const std::string in =
        pdf("big.pdf", "%PDF-1.4\n" + std::string(3 * 1024 * 1024, 'x') + "\n%%EOF\n");
    ASSERT_TRUE(sign_pdf(in, in + ".signed", cert_.info, sha256).ok());
    VerificationResult r = verify_signed_document(in + ".signed");
    EXPECT_TRUE(r.valid) << r.error.value_or("");
    std::string doc = slurp(in + ".signed");
    // The search starts one MiB into the file, so the change falls well after the beginning of the
    // payload. The check that follows guards the write.
    const std::size_t at = doc.find("eHh4eHh4", 1024 * 1024);
    ASSERT_NE(at, std::string::npos);
    // The new character also belongs to the base64 alphabet, so the document still parses and
    // decodes, and only the digest can reject it.
    doc[at] = 'f';
    EXPECT_FALSE(verify_text(doc).valid);
}
