// Signing files end to end through the PowerShell stand-in, checked by xmlsec1.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/cert_store.h"
#include "brenvald/signing_core/batch_runner.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/signing_operations.h"
#include "brenvald/signing_core/verification.h"
#include "brenvald/signing_core/windows_crypto_signer.h"
#include "brenvald/signing_core/xml_signature.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_fixture.h"
#include "tests/support/test_certificates.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Looks for the exact opening text in the raw octets, with the namespace before the Id, and
// returns the ids in document order. Signatures inside a nested file are not found, because there
// they are part of a base64 payload. A signature written with its attributes in another order
// would be missed.
std::vector<std::string> signature_ids(const std::string& octets) {
    std::vector<std::string> ids;
    const std::string open = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"";
    // The search resumes one octet after the last match, and the id runs up to the next quote.
    for (std::size_t p = octets.find(open); p != std::string::npos; p = octets.find(open, p + 1)) {
        std::size_t s = p + open.size();
        ids.push_back(octets.substr(s, octets.find('"', s) - s));
    }
    return ids;
}

// The space after the name keeps SignatureValue and similar tags from matching. Without a
// signature, find gives npos and the whole text comes back.
std::string before_first_signature(const std::string& octets) {
    return octets.substr(0, octets.find("<Signature "));
}

// Builds what must stand in a signed file before its first signature: the declaration and the
// template without the root's closing tag, which is 18 characters long. The tests compare it with
// before_first_signature, and that shows the signature was added without touching the rest.
std::string template_octets(const std::string& path) {
    XmlTemplate t = create_xml_template(to_bytes(slurp(path)), path);
    std::string s = kXmlDeclaration + serialize_element(t.root);
    return s.substr(0, s.size() - std::string("</sdoc:SignedRoot>").size());
}

class Operations : public SignerEnvironment {};

}  // namespace

// The ampersand in the name has to be escaped in the document and must also get through the paths
// handed to the signer. The test follows one file from the template to a signature that a second
// implementation accepts.
TEST_F(Operations, FirstSignatureOnAPdf) {
    std::string in = pdf("contract & co.pdf");
    std::string original = slurp(in);
    LogCapture log;
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    std::string out = slurp(in + ".signed");
    EXPECT_EQ(slurp(in), original);
    EXPECT_EQ(before_first_signature(out), template_octets(in));
    // The file ends with the root's closing tag, without a line end.
    EXPECT_NE(out.back(), '\n');
    EXPECT_EQ(signature_ids(out).size(), 1u);
    EXPECT_NE(out.find("<X509SubjectName>CN=Test Signer, O=Example Org, C=IL</X509SubjectName>"),
              std::string::npos);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Signing XML with XMLDSig..."));
    EXPECT_TRUE(log.contains(LogLevel::Info, "XML-wrapped and signed PDF created successfully"));
    EXPECT_TRUE(is_signed_document(in + ".signed"));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
    // One signature costs one access to the key. The later tests count in the same way to show
    // whether a signer run happened.
    EXPECT_EQ(key_accesses(), 1);
    // Nothing is left in the private folder.
    EXPECT_TRUE(nothing_left_in(runtime_));
}

// sign_group first collects what is to be signed in each document, then has it signed in one run,
// and then writes the outputs. With a smart card, an access for each document could mean a PIN
// prompt for each.
TEST_F(Operations, BatchOfFiveReachesTheKeyOnce) {
    std::vector<GroupDocument> docs;
    for (int i = 0; i < 5; ++i) {
        std::string p =
            pdf("doc" + std::to_string(i) + ".pdf", "%PDF-1.4 document " + std::to_string(i));
        docs.push_back({std::to_string(i), p, p + ".signed"});
    }
    LogCapture log;
    int signed_count = 0;
    GroupHooks hooks;
    // The bool adds 1 or 0, so the sum counts successes and not calls.
    hooks.signed_one = [&](std::size_t, bool ok) { signed_count += ok; };
    sign_group(SignatureType::Regular, docs, cert_.info, hooks);
    EXPECT_EQ(signed_count, 5);
    // Five documents and one access: the signatures come from a single run.
    EXPECT_EQ(key_accesses(), 1);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Executing batch signing for 5 items"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Successfully signed 5 items in batch"));
    EXPECT_TRUE(log.contains(LogLevel::Info,
                             "XML-wrapped and signed PDF created successfully(batch mode)"));
    for (const auto& d : docs) EXPECT_TRUE(xmlsec_verifies(d.output_path)) << d.path;
}

// RSA signatures with PKCS#1 v1.5 padding are deterministic, so equal SignedInfo gives equal
// signature values and the two routes can be compared octet for octet. A difference in digest,
// canonical form or layout between them would show here.
TEST_F(Operations, BatchAndAloneDifferOnlyInTheSignatureId) {
    std::string in = pdf("same.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, dir_ / "alone.signed", cert_.info));
    sign_group(SignatureType::Regular, {{"0", in, dir_ / "batch.signed"}}, cert_.info);
    std::string alone = slurp(dir_ / "alone.signed"), batch = slurp(dir_ / "batch.signed");
    auto a = signature_ids(alone), b = signature_ids(batch);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(a[0], b[0]);
    std::size_t p = alone.find(a[0]);
    // Just one occurrence is replaced, so the equality below also shows that the id is nowhere
    // else in the file.
    alone.replace(p, a[0].size(), b[0]);
    EXPECT_EQ(alone, batch);
}

TEST_F(Operations, AFailedBatchRunNeverReachesTheKeyAgain) {
    // The signer run fails; the documents would each reach the key alone after it.
    std::string a = pdf("a.pdf", "%PDF a"), b = pdf("b.pdf", "%PDF b");
    // A pointer lets the hooks begin and end the environment setting, whose effect otherwise lasts
    // as long as its scope.
    std::unique_ptr<ScopedEnv> fault;
    GroupHooks hooks;
    // The fault is in force during the execute phase alone. In the sign phase the signer works
    // again, so a document that went to the key by itself would succeed and be counted, which the
    // expected results and the count of 0 rule out.
    hooks.before_execute = [&] {
        fault = std::make_unique<ScopedEnv>("BRENVALD_STANDIN_FAULT", "exit-no-markers");
    };
    hooks.after_execute = [&] { fault.reset(); };
    std::vector<bool> results;
    hooks.signed_one = [&](std::size_t, bool ok) { results.push_back(ok); };
    LogCapture log;
    sign_group(SignatureType::Regular, {{"a", a, a + ".signed"}, {"b", b, b + ".signed"}},
               cert_.info, hooks);
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "Error executing batch signing: Failed to sign data: Unknown error"));
    // The failed run must leave no list of signatures behind, or the sign phase could take an old
    // one for its own.
    EXPECT_FALSE(_batch_signature_cache.signatures.has_value());
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "Error in XMLDSig signing: Not signed: the batch signing failed"));
    EXPECT_EQ(key_accesses(), 0);
    EXPECT_FALSE(fs::exists(a + ".signed"));
    EXPECT_FALSE(fs::exists(b + ".signed"));

    // A batch that collected nothing sends no document to the key alone either.
    std::string late = dir_ / "late.pdf";
    // From here the phases are called by hand. late.pdf doesn't exist yet, so the collect call
    // fails and the execute phase has nothing to sign and returns false.
    prepare_batch_signing({"late"});
    EXPECT_FALSE(sign_pdf_with_xmldsig(late, late + ".signed", cert_.info, true, 0, "collect"));
    EXPECT_FALSE(execute_batch_signing(cert_.info));
    // The file is there now and could be signed, but the batch has already run without it, so the
    // sign phase must refuse it and not fall back to a run of its own.
    pdf("late.pdf");
    EXPECT_FALSE(sign_pdf_with_xmldsig(late, late + ".signed", cert_.info, true, 0, "sign"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Batch index 0 is out of range"));
    EXPECT_EQ(key_accesses(), 0);

    // Without a batch run to wait for, a sign-phase call still signs alone.
    prepare_batch_signing({"a"});
    // The new prepare call clears the earlier failure. No execute phase has run since, and that is
    // what separates this call from the refused one above.
    EXPECT_TRUE(sign_pdf_with_xmldsig(a, a + ".signed", cert_.info, true, 0, "sign"));
    EXPECT_EQ(key_accesses(), 1);
    EXPECT_TRUE(xmlsec_verifies(a + ".signed"));
}

// Whether the output can be written is found out before signing, so that the user doesn't enter a
// PIN for a result that can't be stored. A folder at the output's name and a missing parent folder
// are tried, alone and in a batch.
TEST_F(Operations, AnOutputThatCannotBeWrittenFailsBeforeTheCard) {
    fs::create_directories(dir_ / "a folder.signed");
    struct Case {
        const char* name;
        std::string output;
        const char* reason;  // the system's, as it says it
    } cases[] = {
#ifdef _WIN32
        {"a folder at the output's name", dir_ / "a folder.signed", "(error 267)"},
        {"no folder for the output", dir_ / "missing/x.signed", "(error 3)"},
#else
        {"a folder at the output's name", dir_ / "a folder.signed", "Is a directory"},
        {"no folder for the output", dir_ / "missing/x.signed", "No such file or directory"},
#endif
    };
    const std::string good = pdf("good.pdf", "%PDF good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the good output of the previous round, so that the check at the end can't be
        // met by an old file.
        fs::remove(good + ".signed");
        const int before = key_accesses();
        const std::string in = pdf("in.pdf");
        SignResult alone = sign_document(SignatureType::Regular, in, c.output, cert_.info);
        EXPECT_EQ(alone.code(), ErrorCode::OutputUnwritable);
        EXPECT_NE(alone.message().find(c.reason), std::string::npos) << alone.message();
        EXPECT_EQ(key_accesses(), before);

        // In a batch it gives nothing to sign; the others are signed in one run.
        std::vector<SignResult> results;
        GroupHooks hooks;
        hooks.finished_one = [&](std::size_t, const SignResult& r) { results.push_back(r); };
        LogCapture log;
        // The first document drops out in the collect phase, so the run is for 1 item. Its result
        // still comes first, because finished_one reports in the order of the documents.
        sign_group(SignatureType::Regular, {{"bad", in, c.output}, {"good", good, good + ".signed"}},
                   cert_.info, hooks);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].code(), ErrorCode::OutputUnwritable);
        EXPECT_TRUE(results[1]);
        EXPECT_TRUE(log.contains(LogLevel::Info, "Executing batch signing for 1 items"));
        // This one access belongs to the good document.
        EXPECT_EQ(key_accesses(), before + 1);
        EXPECT_TRUE(xmlsec_verifies(good + ".signed"));
    }
}

// The collect phase fixes the digest of "%PDF before", and the run signs a SignedInfo that holds
// it. After the change the sign phase builds the document anew, finds another digest and must
// stop, since the cached signature would not match the new payload.
TEST_F(Operations, AFileChangedBetweenThePhasesIsNotSignedWithAStaleSignature) {
    std::string a = pdf("a.pdf", "%PDF before");
    prepare_batch_signing({"a"});
    ASSERT_TRUE(sign_pdf_with_xmldsig(a, a + ".signed", cert_.info, true, 0, "collect"));
    ASSERT_TRUE(execute_batch_signing(cert_.info));
    spit(a, "%PDF after");
    LogCapture log;
    EXPECT_FALSE(sign_pdf_with_xmldsig(a, a + ".signed", cert_.info, true, 0, "sign"));
    EXPECT_TRUE(
        log.contains(LogLevel::Error, "Document changed after it was collected for batch index 0"));
    EXPECT_FALSE(fs::exists(a + ".signed"));
}

// Two signatures come back for three documents, so index and position in the signer's output part
// ways: c has index 2 but the second signature. The check of c's output would fail if signatures
// were dealt out by plain position.
TEST_F(Operations, ADocumentWhoseCollectFailedFailsAloneInTheSignPhase) {
    std::string a = pdf("a.pdf"), gone = dir_ / "gone.pdf", c = pdf("c.pdf", "%PDF c");
    std::vector<GroupDocument> docs = {
        {"a", a, a + ".signed"}, {"g", gone, gone + ".signed"}, {"c", c, c + ".signed"}};
    std::vector<bool> results;
    LogCapture log;
    GroupHooks hooks;
    hooks.signed_one = [&](std::size_t, bool ok) { results.push_back(ok); };
    sign_group(SignatureType::Regular, docs, cert_.info, hooks);
    EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(xmlsec_verifies(c + ".signed"));
    EXPECT_EQ(key_accesses(), 1);
}

TEST_F(Operations, ParallelSignaturesAppendAfterTheExistingOnes) {
    std::string in = pdf("p.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, dir_ / "one.signed", cert_.info));
    LogCapture log;
    // The further signatures come from other certificates, since a second parallel signature by
    // the same one is refused.
    ASSERT_TRUE(sign_parallel_signature(dir_ / "one.signed", dir_ / "two.signed", co_signer().info));
    ASSERT_TRUE(sign_parallel_signature(dir_ / "two.signed", dir_ / "three.signed", co_signer(1).info));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Adding parallel signature..."));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Parallel signature added successfully"));
    std::string two = slurp(dir_ / "two.signed"), three = slurp(dir_ / "three.signed");
    // Every octet before the new signature stays, the declaration included.
    EXPECT_EQ(three.substr(0, two.size() - std::string("</sdoc:SignedRoot>").size()),
              two.substr(0, two.size() - std::string("</sdoc:SignedRoot>").size()));
    auto ids = signature_ids(three);
    ASSERT_EQ(ids.size(), 3u);
    // Each signature has its own Reference to the same content id, so three signatures must give
    // three such URIs. A signature over another part of the document would leave the count short.
    std::string uri = std::string("URI=\"#") + kPdfSignedInfoId + "\"";
    std::size_t uris = 0;
    for (std::size_t p = three.find(uri); p != std::string::npos; p = three.find(uri, p + 1))
        ++uris;
    EXPECT_EQ(uris, 3u);
    // A verifier that is given just a file looks at one signature, so each is checked by its id.
    for (const auto& id : ids) EXPECT_TRUE(xmlsec_verifies(dir_ / "three.signed", id)) << id;
}

// The payloads differ, so a signature that landed in the wrong document would carry the wrong
// digest and fail there.
TEST_F(Operations, ParallelBatchSignsEachDocumentsOwnContent) {
    std::string a = pdf("a.pdf", "%PDF a"), b = pdf("b.pdf", "%PDF b");
    ASSERT_TRUE(sign_pdf_with_xmldsig(a, a + ".signed", cert_.info));
    ASSERT_TRUE(sign_pdf_with_xmldsig(b, b + ".signed", cert_.info));
    int before = key_accesses();
    sign_group(SignatureType::Parallel,
               {{"a", a + ".signed", dir_ / "a2.signed"}, {"b", b + ".signed", dir_ / "b2.signed"}},
               co_signer().info);
    // The two first signatures already cost an access each, hence the count relative to before.
    EXPECT_EQ(key_accesses(), before + 1);
    for (const char* f : {"a2.signed", "b2.signed"}) {
        auto ids = signature_ids(slurp(dir_ / f));
        ASSERT_EQ(ids.size(), 2u);
        // The new signature is appended, so it is the second id; the first one was there before
        // the batch.
        EXPECT_TRUE(xmlsec_verifies(dir_ / f, ids[1])) << f;
    }
}

TEST_F(Operations, FixupMarksPrefixedSignatureElementsOfALoadedDocument) {
    // A document from another producer that carries DigestValue in the format prefix.
    std::string in = pdf("x.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    std::string doc = slurp(in + ".signed");
    std::string extra = "<sdoc:Note><sdoc:DigestValue>kept</sdoc:DigestValue></sdoc:Note>";
    // The note goes between the signed content and the first signature, where the reference of
    // that signature doesn't reach.
    doc.insert(doc.find("<Signature "), extra);
    spit(dir_ / "foreign.signed", doc);
    ASSERT_TRUE(sign_parallel_signature(dir_ / "foreign.signed", dir_ / "out.signed", co_signer().info));
    std::string out = slurp(dir_ / "out.signed");
    std::string fixed = doc;
    // Eighteen is the length of "<sdoc:DigestValue>". The signature's own DigestValue has no
    // prefix, so the search finds the one in the note.
    fixed.replace(fixed.find("<sdoc:DigestValue>"), 18, "<sdoc:DigestValue xmlns=\"\">");
    // This eighteen is the length of the root's closing tag, before which the new signature was
    // inserted; up to there the output must equal the input with the one change.
    EXPECT_EQ(out.substr(0, fixed.size() - 18), fixed.substr(0, fixed.size() - 18));
}

TEST_F(Operations, ASecondParallelSignatureOnPrefixedSignatureElements) {
    // A document from another producer with all four fixed-up forms outside
    // the signed content; each further signature must leave them loadable.
    std::string in = pdf("x.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    std::string doc = slurp(in + ".signed");
    // The second pass meets elements that already have xmlns="" from the first. Adding it once
    // more would give a duplicate attribute, and the file could not be parsed again.
    doc.insert(doc.find("<Signature "),
               "<sdoc:Note><sdoc:Transforms><sdoc:Transform Algorithm=\"t\"/></sdoc:Transforms>"
               "<sdoc:DigestMethod Algorithm=\"d\"/><sdoc:DigestValue>v</sdoc:DigestValue>"
               "</sdoc:Note>");
    spit(dir_ / "foreign.signed", doc);
    ASSERT_TRUE(sign_parallel_signature(dir_ / "foreign.signed", dir_ / "two.signed", co_signer().info));
    ASSERT_TRUE(sign_parallel_signature(dir_ / "two.signed", dir_ / "three.signed", co_signer(1).info));
    std::string three = slurp(dir_ / "three.signed");
    // Each of the four elements has the empty declaration exactly once after two passes, placed
    // before its other attributes.
    EXPECT_NE(three.find("<sdoc:Transforms xmlns=\"\"><sdoc:Transform xmlns=\"\" Algorithm=\"t\"/>"
                         "</sdoc:Transforms><sdoc:DigestMethod xmlns=\"\" Algorithm=\"d\"/>"
                         "<sdoc:DigestValue xmlns=\"\">v</sdoc:DigestValue>"),
              std::string::npos)
        << three;
    auto ids = signature_ids(three);
    ASSERT_EQ(ids.size(), 3u);
    for (const auto& id : ids) EXPECT_TRUE(xmlsec_verifies(dir_ / "three.signed", id)) << id;
    EXPECT_TRUE(verify_signed_document(dir_ / "three.signed").valid);
}

TEST_F(Operations, AParallelSignatureKeepsTheIndentationOfAnotherProducer) {
    BRENVALD_REQUIRE_TOOL("xmlsec1");  // signs as the other producer
    // Blank text between the elements of the signed content is part of what
    // the first signature covers.
    const std::string content = "%PDF-1.4\nfrom another producer\n%%EOF\n";
    // The elements DigestValue, SignatureValue and X509Certificate are empty and get filled by
    // xmlsec_sign. The line breaks and indents inside SignedInfo are text nodes and count in its
    // digest, so a loader that dropped or rearranged them would break sig-1.
    spit(dir_ / "template.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<sdoc:SignedRoot xmlns:sdoc=\"urn:brenvald:xmldigsig:signed-document:1.0\" "
         "version=\"1.0.2\">\n"
         "  <sdoc:SigningAppInfo>\n"
         "    <sdoc:ApplicationName>Another Producer</sdoc:ApplicationName>\n"
         "  </sdoc:SigningAppInfo>\n"
         "  <sdoc:SignedObject MimeType=\"application/pdf\" Id=\"object-1\">\n"
         "    <sdoc:SignedInfo Id=\"info-1\">\n"
         "      <sdoc:Data MimeType=\"application/pdf\" DataEncodingType=\"base64\">" +
             base64_encode(content) +
             "</sdoc:Data>\n"
             "      <sdoc:OptionalDataParams>\n"
             "        <sdoc:FileName>other.pdf</sdoc:FileName>\n"
             "      </sdoc:OptionalDataParams>\n"
             "    </sdoc:SignedInfo>\n"
             "  </sdoc:SignedObject>\n"
             "  <Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig-1\">\n"
             "    <SignedInfo>\n"
             "      <CanonicalizationMethod "
             "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
             "      <SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>\n"
             "      <Reference URI=\"#info-1\">\n"
             "        <Transforms>\n"
             "          <Transform "
             "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
             "        </Transforms>\n"
             "        <DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>\n"
             "        <DigestValue/>\n"
             "      </Reference>\n"
             "    </SignedInfo>\n"
             "    <SignatureValue/>\n"
             "    <KeyInfo>\n"
             "      <X509Data>\n"
             "        <X509SubjectName>CN=Test Signer, O=Example Org, C=IL</X509SubjectName>\n"
             "        <X509Certificate/>\n"
             "      </X509Data>\n"
             "    </KeyInfo>\n"
             "  </Signature>\n"
             "</sdoc:SignedRoot>\n");
    xmlsec_sign(dir_ / "template.xml", dir_ / "other.signed", cert_);
    // The two checks before the engine adds anything make sure that a later failure comes from the
    // added signature and not from the prepared file.
    ASSERT_TRUE(xmlsec_verifies(dir_ / "other.signed", "sig-1"));
    ASSERT_TRUE(verify_signed_document(dir_ / "other.signed").valid);

    ASSERT_TRUE(sign_parallel_signature(dir_ / "other.signed", dir_ / "two.signed", co_signer().info));
    std::string two = slurp(dir_ / "two.signed");
    // Looks for the original indentation in the text itself, which points to the cause more
    // directly than a failed digest would.
    EXPECT_NE(two.find("    <sdoc:SignedInfo Id=\"info-1\">\n      <sdoc:Data"), std::string::npos);
    auto ids = signature_ids(two);
    ASSERT_EQ(ids.size(), 2u);
    // The foreign signature must stay first with its own id, and the new one must follow it.
    EXPECT_EQ(ids[0], "sig-1");
    for (const auto& id : ids) EXPECT_TRUE(xmlsec_verifies(dir_ / "two.signed", id)) << id;
    VerificationResult r = verify_signed_document(dir_ / "two.signed");
    EXPECT_TRUE(r.valid) << r.error.value_or("");
    EXPECT_EQ(r.signature_type, "parallel");
    ASSERT_EQ(r.signature_info.size(), 2u);
}

TEST_F(Operations, AnEmptyFileIsRefused) {
    // "<Data/>" could not be loaded again: nothing could verify, extract or
    // sign further what would be written.
    std::string in = pdf("empty.pdf", "");
    LogCapture log;
    EXPECT_FALSE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Error in XMLDSig signing: The file is empty"));
    std::vector<bool> results;
    GroupHooks hooks;
    hooks.signed_one = [&](std::size_t, bool ok) { results.push_back(ok); };
    // The same file in a batch: it fails in the collect phase, so the signer has nothing to run
    // for and the count stays at 0.
    sign_group(SignatureType::Regular, {{"e", in, in + ".signed"}}, cert_.info, hooks);
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_FALSE(fs::exists(in + ".signed"));
    EXPECT_EQ(key_accesses(), 0);
}

// Unlike a parallel signature, one on top makes a new container whose payload is the complete
// earlier file, so the chain can be peeled off again: three gives two, and two gives one.
TEST_F(Operations, SignatureOnTopNestsTheWholeEarlierFile) {
    std::string in = pdf("t.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, dir_ / "one.signed", cert_.info));
    LogCapture log;
    ASSERT_TRUE(sign_on_top_of_signature(dir_ / "one.signed", dir_ / "two.signed", cert_.info));
    ASSERT_TRUE(sign_on_top_of_signature(dir_ / "two.signed", dir_ / "three.signed", cert_.info));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Adding signature on top of existing signature..."));
    EXPECT_TRUE(
        log.contains(LogLevel::Info, "Signature on top of existing signature added successfully"));
    LoadedSignedXml three = load_existing_signed_xml(dir_ / "three.signed");
    // The equality covers the earlier file as a whole, with its declaration and its signatures,
    // because those octets are what the new signature vouches for.
    EXPECT_EQ(as_text(three.payload), slurp(dir_ / "two.signed"));
    LoadedSignedXml two = load_existing_signed_xml(dir_ / "two.signed");
    EXPECT_EQ(as_text(two.payload), slurp(dir_ / "one.signed"));
    std::string out = slurp(dir_ / "three.signed");
    // The payload is itself a container, so the MIME type is that of XML here and not that of a
    // PDF.
    EXPECT_NE(out.find("<sdoc:SignedObject MimeType=\"application/xml\" Id=\"il-"),
              std::string::npos);
    EXPECT_NE(out.find("<sdoc:FileName>two.signed</sdoc:FileName>"), std::string::npos);
    // The earlier signatures lie in the base64 payload and are no elements of this document.
    EXPECT_EQ(signature_ids(out).size(), 1u);
    EXPECT_TRUE(xmlsec_verifies(dir_ / "three.signed"));
}

TEST_F(Operations, OnTopOfAnUnsignedContainerIsStillMade) {
    XmlTemplate t = create_xml_template(to_bytes("%PDF"), "u.pdf");
    spit(dir_ / "u.signed", kXmlDeclaration + serialize_element(t.root));
    // The input has the container's form but no signature; signing on top wraps the file as it is
    // and doesn't ask for one.
    EXPECT_TRUE(sign_on_top_of_signature(dir_ / "u.signed", dir_ / "u2.signed", cert_.info));
}

TEST_F(Operations, APdfGivenForAParallelSignatureFails) {
    std::string in = pdf("plain.pdf");
    LogCapture log;
    // A parallel signature needs a container to add itself to. The failure is logged twice, by the
    // loader and by the operation that called it, and no output appears.
    EXPECT_FALSE(sign_parallel_signature(in, in + ".signed", cert_.info));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Error loading signed XML: "));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Error adding parallel signature: "));
    EXPECT_FALSE(fs::exists(in + ".signed"));
}

// Goes through the failures from both sides: records that are refused before a script is started,
// and answers of the signer that can't be used. Each has to end in the expected log text, leave
// the existing output alone and clear the private folder.
TEST_F(Operations, SignerFailuresReachTheCallerWithTheirTexts) {
    TestCertificate keyless = make_certificate(store_, "keyless", "/CN=No Key", false);
    TestCertOptions old;
    // The validity ran from 60 days ago to 30 days ago, so the certificate is in the store with
    // its key but is out of date.
    old.not_before = -std::chrono::hours(24 * 60);
    old.not_after = -std::chrono::hours(24 * 30);
    StoreCertificate expired = make_test_certificate(old);
    write_to_store(expired, store_, "expired", true, true);
    TestCertificate elsewhere = make_certificate(dir_ / "elsewhere", "elsewhere");
    TestCertOptions elliptic;
    elliptic.ec_key = true;
    StoreCertificate ec = make_test_certificate(elliptic);
    write_to_store(ec, store_, "ec", false, true);
    // With entries in both stores, the script run at the end of this test gets past the lookup of
    // the certificate and fails at its key.
    write_to_root_store(ec, store_, "ec");
    CertificateInfo unknown = cert_.info;
    unknown["thumbprint"] = "00112233445566778899AABBCCDDEEFF00112233";
    CertificateInfo not_hex = cert_.info;
    // The thumbprint becomes part of the script's text, and this one would end a quoted string
    // there and add a command. Requiring hexadecimal digits keeps such text out of the script.
    not_hex["thumbprint"] = "12'; Remove-Item C:\\ -Recurse; '";
    struct Case {
        const char* label;
        CertificateInfo info;
        const char* fault;
        std::string expected;
    };
    // An empty fault leaves the signer working normally, so those cases depend on the record
    // alone. In "error and signatures" both blocks come back, and the error has to win.
    const Case cases[] = {
        {"not in the store", elsewhere.info, "", "Failed to sign data: Certificate not found"},
        {"thumbprint of another certificate", unknown, "",
         "The thumbprint of the certificate record is not that of its certificate"},
        {"expired", certificate_record(expired), "", "Failed to sign data: Certificate not found"},
        {"no key", keyless.info, "", "Failed to sign data: Private key not available"},
        // Refused with the record, before the script could say it.
        {"not an RSA key", certificate_record(ec), "",
         "The certificate of the certificate record has no RSA key"},
        {"not hexadecimal", not_hex, "", "The certificate thumbprint is not hexadecimal"},
        {"no markers", cert_.info, "exit-no-markers", "Failed to sign data: Unknown error"},
        {"no signatures", cert_.info, "no-signatures",
         "Failed to extract signatures from PowerShell output"},
        {"error and signatures", cert_.info, "error-and-signatures",
         "Failed to sign data: Simulated error"},
        {"bad base64", cert_.info, "bad-base64", "Incorrect padding"},
        {"nothing decodable", cert_.info, "empty-signature",
         "PowerShell returned an empty signature"},
    };
    std::string in = pdf("f.pdf");
    // The output already exists with other content, which must survive each failure; a signer that
    // opened the target before it had a signature would destroy it.
    spit(in + ".signed", "an earlier good file");
    for (const Case& c : cases) {
        std::unique_ptr<ScopedEnv> fault;
        // The setting ends with the round, so the next case begins without a fault.
        if (*c.fault) fault = std::make_unique<ScopedEnv>("BRENVALD_STANDIN_FAULT", c.fault);
        LogCapture log;
        EXPECT_FALSE(sign_pdf_with_xmldsig(in, in + ".signed", c.info)) << c.label;
        EXPECT_TRUE(log.contains(LogLevel::Error, "Error in XMLDSig signing: " + c.expected))
            << c.label;
        EXPECT_EQ(slurp(in + ".signed"), "an earlier good file") << c.label;
        EXPECT_TRUE(nothing_left_in(runtime_)) << c.label;
    }
    {
        ScopedEnv fault("BRENVALD_STANDIN_FAULT", "exit-no-markers");
        LogCapture log;
        EXPECT_FALSE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
        // The message given to the caller is just "Unknown error" for this fault, so the log is
        // where the run's own words can be found.
        EXPECT_TRUE(log.contains(LogLevel::Error, "PowerShell error: simulated failure"));
    }
    {
        // A key that is not RSA is not available, and that is all the script
        // says: PowerShell passes over the PrivateKey property whose getter
        // throws (the engine refuses a record of such a certificate before
        // any script runs, so the script is run here by itself).
        spit(dir_ / "data.bin", "x");
        // The script is written under its fixed name and removed by hand below, since the engine's
        // own cleaning up after a run is bypassed here.
        fs::path script = fs::path(runtime_) / kDataSignerScript;
        write_powershell_script(script,
                                build_data_signer_script({dir_ / "data.bin"}, ec.thumbprint()));
        ProcessResult r = run_powershell_script(script);
        fs::remove(script);
        EXPECT_EQ(r.exit_status, 1);
        std::string error;
        // The reason travels in a marked block of the standard output, and an ASSERT guards the
        // text compared after it.
        ASSERT_TRUE(extract_block(r.stdout_text, "#ERROR_START#", "#ERROR_END#", error));
        EXPECT_EQ(error, "Private key not available");
        EXPECT_EQ(r.stderr_text, "");
    }
}

TEST_F(Operations, TheUsersProfileDoesNotReachTheScriptsBlocks) {
    std::string profile = dir_ / "profile.txt";
    // The profile prints a complete error block and a complete signature block. If its output were
    // read together with the script's, the first error block found would be this one and the
    // signing would fail.
    spit(profile,
         "#ERROR_START#\nfrom the profile\n#ERROR_END#\n#SIGNATURES_START#\nAAAA\n"
         "#SIGNATURES_END#\n");
    ScopedEnv profile_env("BRENVALD_STANDIN_PROFILE", profile);
    std::string in = pdf("p.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
}

TEST_F(Operations, ARecordThatDoesNotHoldTogetherNeverReachesTheKey) {
    // Each record's thumbprint finds a key in the store; what it would put
    // into KeyInfo could never verify a signature of that key.
    TestCertificate other = make_certificate(dir_ / "elsewhere", "other", "/CN=Someone Else");
    // Makes a certificate with its key and puts it into both stores, so that a lookup by
    // thumbprint would succeed and the refusal must come from the check of the record.
    auto with_key = [this](const TestCertOptions& o, const char* name) {
        StoreCertificate c = make_test_certificate(o);
        write_to_store(c, store_, name, false, true);
        write_to_root_store(c, store_, name);
        return certificate_record(c);
    };
    TestCertOptions ec;
    ec.ec_key = true;
    TestCertOptions short_key;
    short_key.rsa_bits = 512;
    // Copies the good record and changes one field, or removes it when the value is empty, so each
    // case has a single thing wrong.
    auto changed = [this](const char* key, const std::string& value) {
        CertificateInfo r = cert_.info;
        if (value.empty())
            r.erase(key);
        else
            r[key] = value;
        return r;
    };
    struct Case {
        const char* name;
        CertificateInfo record;
        std::string message;
    };
    // QUJDRA== is valid base64 for "ABCD" but no DER certificate, and QUJDRA lacks its padding and
    // doesn't decode. The two get the same message. The foreign certificate is caught by its
    // thumbprint, and the foreign subject by comparison with the name inside the certificate.
    const Case cases[] = {
        {"another certificate", changed("certificate", cert_text(other.info, "certificate")),
         "The thumbprint of the certificate record is not that of its certificate"},
        {"a subject that is not the certificate's",
         changed("subject", "CN=Prime Minister, O=Government, C=IL"),
         "The subject of the certificate record (CN=Prime Minister, O=Government, C=IL) does not "
         "name its certificate"},
        {"no certificate", changed("certificate", ""), "The certificate record has no certificate"},
        {"garbage", changed("certificate", "QUJDRA=="),
         "The certificate of the certificate record is not a base64 DER X.509 certificate"},
        {"not base64", changed("certificate", "QUJDRA"),
         "The certificate of the certificate record is not a base64 DER X.509 certificate"},
        {"an EC key", with_key(ec, "ec"),
         "The certificate of the certificate record has no RSA key"},
        {"a 512-bit key", with_key(short_key, "short"),
         "The RSA key of the certificate record has 512 bits; at least 1024 are needed"},
    };
    std::string in = pdf("r.pdf");
    spit(in + ".signed", "an earlier good file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(sign_pdf_with_xmldsig(in, in + ".signed", c.record));
        EXPECT_TRUE(log.contains(LogLevel::Error, "Error in XMLDSig signing: " + c.message));
        // The same in a batch: the run fails before the key, and so does every document.
        std::vector<bool> results;
        GroupHooks hooks;
        hooks.signed_one = [&](std::size_t, bool ok) { results.push_back(ok); };
        // Here the execute phase fails, and the document must not be tried alone afterwards.
        sign_group(SignatureType::Regular, {{"r", in, in + ".signed"}}, c.record, hooks);
        EXPECT_EQ(results, std::vector<bool>{false});
        EXPECT_TRUE(log.contains(LogLevel::Error, "Error executing batch signing: " + c.message));
        EXPECT_EQ(slurp(in + ".signed"), "an earlier good file");
    }
    // The count covers both ways of signing for all the records above.
    EXPECT_EQ(key_accesses(), 0);
    EXPECT_TRUE(nothing_left_in(runtime_));
}

TEST_F(Operations, WhatAKilledRunLeftIsRemovedByTheNext) {
    // A run killed mid-batch leaves its script and data files (under the
    // names of today, or the fixed ones of earlier versions); nothing else in
    // the folder is ours to remove.
    for (const char* name :
         {"DataSigner.ps1", "data_to_sign.bin", "data_to_sign_0.bin", "data_to_sign_19.bin",
          "DataSigner-0123456789abcdef.ps1", "data_to_sign-fedcba9876543210.bin",
          "data_to_sign_7-00ff00ff00ff00ff.bin"})
        spit(fs::u8path(runtime_) / name, "left behind");
    // Each name misses the pattern in one point: another script's name, 4 digits in place of 16, a
    // "g" among the hexadecimal digits, or "x" where the item number belongs. The order matters,
    // as the list is compared with a sorted one; "-" sorts before ".", and "." before the digits.
    const std::vector<std::string> not_ours = {  // in name order
        "CertificateLookup-0123456789abcdef.ps1", "DataSigner-0123.ps1",
        "DataSigner-0123456789abcdeg.ps1", "data_to_sign_x-0123456789abcdef.bin",
        "data_to_sign_x.bin"};
    for (const std::string& name : not_ours) spit(fs::u8path(runtime_) / name, "not ours");
    std::string in = pdf("next.pdf");
    // An ordinary signing does the clearing as part of its run; there is no separate call for it.
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(fs::u8path(runtime_))) {
#ifdef _WIN32
        if (e.path().extension() == ".lock") continue;  // the run lock stays there
#endif
        left.push_back(e.path().filename().u8string());
    }
    // A directory iterator promises no order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, not_ours);
}

// Each run's script and data files have names of their own, drawn afresh and
// made new: runs at once (here two threads, as the window and a console
// would be two processes) sign their own octets and leave nothing behind.
TEST_F(Operations, RunsAtOnceUseFilesOfTheirOwnAndLeaveNothing) {
    // The two batches differ in each item, so a run that read a file of the other would return
    // signatures that don't match its expected ones.
    std::vector<std::vector<Bytes>> batches(2);
    for (int i = 0; i < 5; ++i) {
        batches[0].push_back(to_bytes("<SignedInfo>first " + std::to_string(i) + "</SignedInfo>"));
        batches[1].push_back(to_bytes("<SignedInfo>second " + std::to_string(i) + "</SignedInfo>"));
    }
    // PKCS#1 v1.5 signatures are deterministic: one run at a time gives the
    // expected ones.
    std::vector<std::vector<Bytes>> expected;
    for (const auto& b : batches) expected.push_back(sign_data_with_windows_crypto(cert_.info, b));

    // The script paths are read from the log further down, so the level must let detailed messages
    // through while the runs are under way.
    engine_logger().set_level(LogLevel::Debug);
    LogCapture log;
    std::vector<std::vector<Bytes>> got(2);
    std::vector<std::string> failures(2);
    {
        std::vector<std::thread> runs;
        for (std::size_t k = 0; k < 2; ++k)
            runs.emplace_back([&, k] {
                // An exception that leaves a thread's function ends the whole process, so it is
                // turned into text here. Each thread writes just to its own element of got and
                // failures, which needs no lock, and the results are read after the joins.
                try {
                    got[k] = sign_data_with_windows_crypto(cert_.info, batches[k]);
                } catch (const std::exception& e) {
                    failures[k] = e.what();
                }
            });
        for (std::thread& t : runs) t.join();
    }
    engine_logger().set_level(LogLevel::NotSet);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(failures[k], "") << k;
        EXPECT_EQ(got[k], expected[k]) << k;
    }
    std::set<std::string> scripts;
    const std::string created = "PowerShell signing script created at: ";
    for (const LogRecord& r : log.records()) {
        if (r.message.rfind(created, 0) != 0) continue;
        const fs::path script = fs::u8path(r.message.substr(created.size()));
        EXPECT_EQ(script.parent_path(), fs::u8path(runtime_));
        // A unique name must lead back to the fixed one, since that is how the next run recognises
        // what a killed run left.
        EXPECT_EQ(unique_name_origin(script.filename().u8string()), kDataSignerScript) << script;
        scripts.insert(script.filename().u8string());
    }
    // The capture began after the two runs that gave the expected values, so it holds the two
    // concurrent runs. A shared script name would leave one entry in the set.
    EXPECT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(nothing_left_in(runtime_));
    // Two runs one after the other and two at once make four accesses, so no run took over the
    // work of another.
    EXPECT_EQ(key_accesses(), 4);
}

TEST(RunFileNames, UniqueFormsOfANameAndTheirOrigin) {
    std::set<std::string> drawn;
    for (int i = 0; i < 100; ++i) {
        const std::string name = unique_file_name("data_to_sign_3.bin");
        // A dash and 16 hexadecimal digits go in before the extension: 18 characters become 35.
        ASSERT_EQ(name.size(), std::string("data_to_sign_3-0123456789abcdef.bin").size()) << name;
        EXPECT_EQ(name.rfind("data_to_sign_3-", 0), 0u) << name;
        EXPECT_EQ(unique_name_origin(name), "data_to_sign_3.bin") << name;
        drawn.insert(name);
    }
    // A repeated name would leave fewer than 100 in the set.
    EXPECT_EQ(drawn.size(), 100u);
    struct Case {
        const char* file;
        const char* origin;  // empty: no unique form
    };
    // The form is strict: capital digits, 15 digits or an underscore in place of the dash give an
    // empty origin. A name without an extension is accepted. A looser rule would let the clearing
    // of leftovers reach files that are not the engine's.
    const Case cases[] = {
        {"DataSigner-0123456789abcdef.ps1", "DataSigner.ps1"},
        {"lock-0123456789abcdef", "lock"},
        {"DataSigner.ps1", ""},
        {"DataSigner-0123456789ABCDEF.ps1", ""},
        {"DataSigner-0123456789abcde.ps1", ""},
        {"DataSigner_0123456789abcdef.ps1", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(unique_name_origin(c.file), c.origin) << c.file;
}

TEST(RunFileNames, ANewFileIsNeverOneThatIsThere) {
    TempDir dir("brenvald-new-files");
    const fs::path taken = dir.path() / "taken.bin";
    spit(taken, "someone else's");
    // With Refuse an existing file gives false and keeps its content, so the caller can draw
    // another name.
    EXPECT_FALSE(write_private_file(taken, "ours", ExistingFile::Refuse));
    EXPECT_EQ(slurp(taken), "someone else's");
#ifndef _WIN32
    // A link, even one to nowhere, is no way in either.
    const fs::path target = dir.path() / "target.bin";
    // The link's target doesn't exist. Opening it for writing in the usual way would follow the
    // link and create that file, which the check two lines down would notice.
    fs::create_symlink(target, dir.path() / "link.bin");
    EXPECT_FALSE(write_private_file(dir.path() / "link.bin", "ours", ExistingFile::Refuse));
    EXPECT_FALSE(fs::exists(target));
#endif
    EXPECT_TRUE(write_private_file(taken, "ours", ExistingFile::Replace));
    EXPECT_EQ(slurp(taken), "ours");

    // Returns the path it really used, which the caller needs because the name is drawn inside.
    const fs::path made = write_new_private_file(dir.path(), "DataSigner.ps1", "script");
    EXPECT_EQ(made.parent_path(), dir.path());
    EXPECT_EQ(unique_name_origin(made.filename().u8string()), "DataSigner.ps1");
    EXPECT_EQ(slurp(made), "script");
}

TEST_F(Operations, PathsWithPowerShellSpecialCharactersAreReadLiterally) {
    // A folder name that would end or expand a double-quoted PowerShell string.
    std::string odd = dir_ / ("run $env:USERNAME `n 'q' " BRENVALD_NAME_QUOTE "d" BRENVALD_NAME_QUOTE
                              " \xE2\x80\x99t \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    // The name is UTF-8, and u8path makes sure it is read as such on a platform whose narrow
    // encoding is another. It contains a variable, a backtick escape, straight quotes and the
    // curly quote U+2019, which PowerShell also accepts as a single quote.
    fs::create_directories(fs::u8path(odd));
    // A private folder that others may enter is passed over, so without these rights the odd name
    // would not be used at all.
    fs::permissions(fs::u8path(odd), fs::perms::owner_all, fs::perm_options::replace);
    ScopedPrivateTemp runtime(fs::u8path(odd));
    std::string in = pdf("inj.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
    EXPECT_TRUE(nothing_left_in(odd));
}

// $XDG_RUNTIME_DIR open to others is never written into: the run goes on in
// a private folder of its own.
TEST_F(Operations, APrivateFolderOpenToOthersIsPassedOver) {
#ifdef _WIN32
    GTEST_SKIP() << "%TEMP% is private through the profile's access rules, not mode bits";
#endif
    // Mode 0755 lets the group and others list and enter the folder, and that is enough for a
    // refusal even though they can't write.
    chmod(runtime_.c_str(), 0755);
    const fs::path tmp = fs::u8path(dir_ / "tmp");
    fs::create_directories(tmp);
    // The fallback folder is made under TMPDIR, which is pointed into the test's own folder to
    // keep the system's clean.
    ScopedEnv own_tmp("TMPDIR", tmp.u8string());
    std::string in = pdf("open.pdf");
    LogCapture log;
    EXPECT_TRUE(sign_pdf_with_xmldsig(in, in + ".signed", cert_.info));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Refused the temporary folder " + runtime_ +
                                                    " (Temporary folder is open to other users"));
    EXPECT_TRUE(xmlsec_verifies(in + ".signed"));
    // The signing succeeded, so its files were written elsewhere; this shows that none was put
    // here, not even for a moment that left a trace.
    EXPECT_TRUE(fs::is_empty(fs::u8path(runtime_)));
}

TEST_F(Operations, DebugModeLeavesItsArtefacts) {
    TempDir work;
    fs::path old = fs::current_path();
    // The debug files are written under relative names, so they land in the working directory,
    // which is moved to a folder of the test's own for the duration.
    fs::current_path(work.path());
    DEBUG_MODE = true;
    std::string in = pdf("dbg.pdf");
    bool single = sign_pdf_with_xmldsig(in, in + ".signed", cert_.info);
    std::string b = pdf("dbg2.pdf", "%PDF two");
    // The batch has to come second: it overwrites canonical_to_sign.bin, and the comparison
    // further down expects the batch document's form in it.
    sign_group(SignatureType::Regular, {{"0", b, b + ".signed"}}, cert_.info);
    DEBUG_MODE = false;
    fs::current_path(old);
    // Tested only after the mode and the directory are restored. An ASSERT leaves the test at
    // once, and a failure any earlier would hand both on to the tests that follow.
    ASSERT_TRUE(single);
    for (const char* f : {"powershell_output.log", "signature_from_ps.bin", "canonical_to_sign.bin",
                          "ds_signed_info_to_sign.bin", "full_signed_xml.xml",
                          "ds_signed_info_to_sign_batch0.bin", "full_signed_xml_batch0.xml"})
        EXPECT_TRUE(fs::exists(work.path() / f)) << f;
    EXPECT_NE(slurp(work / "powershell_output.log").find("\n\n--- STDERR ---\n\n"),
              std::string::npos);
    // The last canonical form written is the batch document's, in both phases.
    EXPECT_EQ(slurp(work / "canonical_to_sign.bin"),
              slurp(work / "ds_signed_info_to_sign_batch0.bin"));
    // The single signature is over the single document's canonical SignedInfo.
    // Checked by the openssl command where it can run, else by OpenSSL here.
    if (!have_tool("openssl")) {
        const std::string pem = slurp(cert_.cert_path);
        // The BIO reads from pem without copying it, so the string has to live until the
        // certificate is parsed.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ASSERT_NE(x, nullptr);
        const std::string sig = slurp(work / "signature_from_ps.bin");
        const std::string data = slurp(work / "ds_signed_info_to_sign.bin");
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(x)), 1);
        // One means that the signature fits; 0 and negative values are a mismatch or an error, so
        // the comparison is with 1 and not with "true". The key is borrowed from the certificate,
        // which is therefore freed last. A signature file overwritten by the batch would fail
        // here, as its document differs.
        EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()),
                                   sig.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size()),
                  1);
        EVP_MD_CTX_free(ctx);
        X509_free(x);
    } else {
        // First the public key is taken out of the certificate, then it is used for the check;
        // "&&" lets a failure of the first step reach the exit status.
        std::string cmd = "openssl x509 -pubkey -noout -in " + shell_quote(cert_.cert_path) + " > " +
                          shell_quote(work / "pub.pem") + " && openssl dgst -sha1 -verify " +
                          shell_quote(work / "pub.pem") + " -signature " +
                          shell_quote(work / "signature_from_ps.bin") + " " +
                          shell_quote(work / "ds_signed_info_to_sign.bin") + " >/dev/null";
        EXPECT_EQ(run_command(cmd), 0);
    }
    std::string pretty = slurp(work / "full_signed_xml.xml");
    // The debug copy is indented and begins at the root without a declaration. It is meant for
    // reading; reformatting it like this would break the digest of a real document.
    EXPECT_EQ(pretty.rfind("<sdoc:SignedRoot", 0), 0u);
    EXPECT_NE(pretty.find("\n  <sdoc:SigningAppInfo>"), std::string::npos);
}

TEST(DebugFile, WrittenOnlyWhileDebugModeIsOn) {
    TempDir dir;
    DEBUG_MODE = false;
    // While the mode is off the call returns false and touches nothing. The mode is set outright
    // before it, so the order of the tests doesn't matter.
    EXPECT_FALSE(save_debug_file(dir / "off.bin", "x"));
    EXPECT_FALSE(fs::exists(dir / "off.bin"));
    DEBUG_MODE = true;
    LogCapture log;
    engine_logger().set_level(LogLevel::Debug);
    // The last argument asks for text instead of binary, which makes a difference on Windows
    // alone.
    EXPECT_TRUE(save_debug_file(dir / "on.txt", "a\nb", false));
#ifdef _WIN32
    EXPECT_EQ(slurp(dir / "on.txt"), "a\r\nb");  // text: the platform's line ends
#else
    EXPECT_EQ(slurp(dir / "on.txt"), "a\nb");
#endif
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Debug file saved: " + (dir / "on.txt")));
    // A missing folder isn't created. The failure is logged and returned, not thrown, so a debug
    // file that can't be written doesn't stop a signing.
    EXPECT_FALSE(save_debug_file(dir / "missing/dir/x.bin", "x"));
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "Error saving debug file " + (dir / "missing/dir/x.bin") + ": "));
    engine_logger().set_level(LogLevel::NotSet);
    DEBUG_MODE = false;
}

namespace {
// A shift-and-xor generator with a fixed start gives the same octets in each run, so failures can
// be repeated. The start must not be 0, because these steps turn 0 into 0 again. The content
// doesn't repeat in short blocks, so lost or exchanged pieces change the comparison.
std::string pseudo_pdf(std::size_t size) {
    std::string s = "%PDF-1.4\n";
    s.reserve(size);
    std::uint32_t x = 2463534242u;
    while (s.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s.push_back(static_cast<char>(x));
    }
    return s;
}
}  // namespace

TEST_F(Operations, LargeDocumentsOfEveryKindVerify) {
    // Large enough for the engine's large-text paths in every step; the
    // larger one's payload stays in its file until it is written.
    for (std::size_t size : {std::size_t{300 * 1024}, std::size_t{2 << 20}}) {
        SCOPED_TRACE(size);
        std::string in = pdf("large.pdf", pseudo_pdf(size));
        ASSERT_TRUE(sign_pdf_with_xmldsig(in, dir_ / "one.signed", cert_.info));
        // The outputs build on each other: the parallel signature is added to the first file, and
        // the one on top wraps the result. A fault in one step thus also shows in the next.
        ASSERT_TRUE(sign_parallel_signature(dir_ / "one.signed", dir_ / "two.signed", co_signer().info));
        ASSERT_TRUE(sign_on_top_of_signature(dir_ / "two.signed", dir_ / "top.signed", cert_.info));
        std::string one = slurp(dir_ / "one.signed"), two = slurp(dir_ / "two.signed");
        EXPECT_EQ(before_first_signature(one), template_octets(in));
        // Up to the 18 characters of the root's closing tag, the file with two signatures repeats
        // the one with the first.
        EXPECT_EQ(two.substr(0, one.size() - 18), one.substr(0, one.size() - 18));
        EXPECT_TRUE(xmlsec_verifies(dir_ / "one.signed"));
        for (const auto& id : signature_ids(two))
            EXPECT_TRUE(xmlsec_verifies(dir_ / "two.signed", id));
        EXPECT_TRUE(xmlsec_verifies(dir_ / "top.signed"));
        EXPECT_EQ(as_text(load_existing_signed_xml(dir_ / "top.signed").payload), two);
    }
}

TEST_F(Operations, AStreamedPayloadChangedBetweenThePhasesIsNotWritten) {
    // The collect phase reads the payload once, writing it into the output's
    // temporary as it hashes it. Changed after that, even to the same size
    // and time, the file is refused in the sign phase, and the temporary goes.
    const std::string a = pdf("a.pdf", pseudo_pdf(2 << 20));
    // Finds the temporary by the output's name at its front and the suffix at its end, since the
    // part between them isn't fixed. An empty path means there is none, and the test uses both
    // answers: one before the sign phase, none after it.
    auto begun_output = [this] {
        const std::string suffix = ".brenvald-tmp";
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            const std::string name = e.path().filename().string();
            if (name.find("a.pdf.signed.") != std::string::npos && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return e.path();
        }
        return fs::path();
    };
    // Kept to be set back after the change, so that neither size nor time gives the change away
    // and the content has to be read again.
    const auto time = fs::last_write_time(a);
    prepare_batch_signing({"a"});
    ASSERT_TRUE(sign_document(SignatureType::Regular, a, a + ".signed", cert_.info,
                              BatchPhase::Collect, 0));
    ASSERT_TRUE(execute_batch_signing(cert_.info));
    const fs::path begun = begun_output();
    ASSERT_FALSE(begun.empty()) << "no output begun in the collect phase";
    const std::string payload = slurp(a);
    // The first 3000 octets are a multiple of 3 and encode to 4000 characters without padding, so
    // they must appear unchanged at the start of the encoded payload.
    EXPECT_NE(slurp(begun).find(base64_encode(
                  reinterpret_cast<const std::uint8_t*>(payload.data()), 3000)),
              std::string::npos);

    std::string changed = payload;
    // Flips the lowest bit of one octet in the middle, far from both ends of the file.
    changed[changed.size() / 2] ^= 1;
    spit(a, changed);
    fs::last_write_time(a, time);
    LogCapture log;
    SignResult r =
        sign_document(SignatureType::Regular, a, a + ".signed", cert_.info, BatchPhase::Sign, 0);
    EXPECT_EQ(r.code(), ErrorCode::DocumentChanged) << r.message();
    EXPECT_FALSE(fs::exists(a + ".signed"));
    EXPECT_TRUE(begun_output().empty());  // the temporary is gone too
    // The refusal must be final; a warning of this kind would mean that the document had been made
    // again from the changed file.
    EXPECT_FALSE(log.contains(LogLevel::Warning, "writing it again"));
}

// The 209715200 octets become 279620268 characters of base64. The test takes that through a batch,
// loading, a parallel signature and verification, to show that no step has a size limit below it.
TEST_F(Operations, TwoHundredMegabytePayloadSignsLoadsAndSignsAgain) {
    const std::string content = pseudo_pdf(200u << 20);
    std::string in = pdf("huge.pdf", content);
    std::vector<bool> results;
    GroupHooks hooks;
    hooks.signed_one = [&](std::size_t, bool ok) { results.push_back(ok); };
    sign_group(SignatureType::Regular, {{"0", in, in + ".signed"}}, cert_.info, hooks);
    ASSERT_EQ(results, std::vector<bool>{true});
    // EXPECT_TRUE keeps a mismatch from printing two texts of 200 MB.
    EXPECT_TRUE(as_text(load_existing_signed_xml(in + ".signed").payload) == content);
    ASSERT_TRUE(sign_parallel_signature(in + ".signed", dir_ / "huge2.signed", co_signer().info));
    EXPECT_EQ(signature_ids(slurp(dir_ / "huge2.signed")).size(), 2u);
    VerificationResult r = verify_signed_document(dir_ / "huge2.signed");
    EXPECT_TRUE(r.valid) << r.error.value_or("");
    EXPECT_EQ(r.signature_type, "parallel");
}

TEST_F(Operations, WhatCannotBeSignedTrulyIsRefusedBeforeTheCard) {
    // A parallel signature by a certificate that already signed the content
    // (alone or beside others), and a name whose control character the
    // document's FileName cannot carry (a first signature or one on top).
    const std::string one = pdf("one.pdf");
    ASSERT_TRUE(sign_pdf_with_xmldsig(one, one + ".signed", cert_.info));
    ASSERT_TRUE(sign_parallel_signature(one + ".signed", dir_ / "two.signed", co_signer().info));
    // The signer is held by reference, so the records must outlive the list of cases.
    struct Case {
        const char* label;
        SignatureType type;
        std::string input;
        const CertificateInfo& signer;
        ErrorCode code;
    };
    std::vector<Case> cases = {
        {"the same signer again", SignatureType::Parallel, one + ".signed", cert_.info,
         ErrorCode::SignedBySameCertificate},
        {"the second of two again", SignatureType::Parallel, dir_ / "two.signed",
         co_signer().info, ErrorCode::SignedBySameCertificate},
    };
#ifndef _WIN32  // Windows allows no such name
    const std::string cr = pdf("line\rend.pdf");
    const std::string cr_signed = dir_ / "signed\x01.signed";
    // A valid signed file is copied under the odd name, so the name is the one thing that can be
    // refused about it.
    fs::copy_file(one + ".signed", cr_signed);
    cases.push_back({"a carriage return in a PDF's name", SignatureType::Regular, cr, cert_.info,
                     ErrorCode::FileNameControlCharacter});
    cases.push_back({"a control character under a signature on top", SignatureType::OnTop,
                     cr_signed, cert_.info, ErrorCode::FileNameControlCharacter});
#endif
    const std::string good = pdf("good.pdf", "%PDF good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int before = key_accesses();
        // The output name is the same for all cases, and the check for its absence works because
        // no case in the loop is allowed to create it.
        SignResult alone = sign_document(c.type, c.input, dir_ / "out.signed", c.signer);
        EXPECT_EQ(alone.code(), c.code) << alone.message();
        EXPECT_EQ(key_accesses(), before);
        EXPECT_FALSE(fs::exists(dir_ / "out.signed"));

        // In a batch it reaches the card with nothing; the other is signed.
        std::vector<SignResult> results;
        GroupHooks hooks;
        hooks.finished_one = [&](std::size_t, const SignResult& r) { results.push_back(r); };
        // The refused document and the good one are in separate groups, since their types can
        // differ. sign_groups still takes both through one signer run, which is why the count
        // rises by exactly one.
        std::vector<RunGroup> groups(2);
        groups[0].type = c.type;
        groups[0].documents = {{"bad", c.input, dir_ / "out.signed"}};
        groups[0].hooks = hooks;
        groups[1].documents = {{"good", good, good + ".signed"}};
        groups[1].hooks = hooks;
        SigningRun run;
        sign_groups(groups, c.signer, {}, run);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].code(), c.code);
        EXPECT_TRUE(results[1]);
        EXPECT_EQ(key_accesses(), before + 1);
        EXPECT_FALSE(fs::exists(dir_ / "out.signed"));
        // Clears the good output so that the next round has to make it again.
        fs::remove(good + ".signed");
    }
#ifndef _WIN32
    // A parallel signature on a file whose name holds one: its name is not
    // in what it writes.
    EXPECT_TRUE(sign_document(SignatureType::Parallel, cr_signed, dir_ / "out.signed",
                              co_signer(1).info));
#endif
}

#ifdef BRENVALD_DOTNET_CHECK
// Checks the documents with a third implementation, after the engine's own and xmlsec1. It covers
// each route a document can take, because canonical form and whitespace are where XML signature
// implementations tend to disagree.
TEST_F(Operations, DotNetSignedXmlVerifiesEveryKindOfDocument) {
    BRENVALD_REQUIRE_DOTNET_CHECK();
    // Alone and in a batch, small and with its payload streamed, parallel,
    // on top, on top of on top; a name with Hebrew, "&" and spaces.
    const std::string small = pdf("קובץ & co.pdf"), large = pdf("large.pdf", pseudo_pdf(2 << 20));
    const std::string b1 = pdf("b1.pdf", "%PDF b1"), b2 = pdf("b2.pdf", "%PDF b2");
    ASSERT_TRUE(sign_pdf_with_xmldsig(small, small + ".signed", cert_.info));
    ASSERT_TRUE(sign_pdf_with_xmldsig(large, large + ".signed", cert_.info));
    sign_group(SignatureType::Regular, {{"1", b1, b1 + ".signed"}, {"2", b2, b2 + ".signed"}},
               cert_.info);
    ASSERT_TRUE(sign_parallel_signature(small + ".signed", dir_ / "two.signed", co_signer().info));
    ASSERT_TRUE(sign_parallel_signature(dir_ / "two.signed", dir_ / "three.signed",
                                        co_signer(1).info));
    ASSERT_TRUE(sign_parallel_signature(large + ".signed", dir_ / "large2.signed",
                                        co_signer().info));
    ASSERT_TRUE(sign_on_top_of_signature(dir_ / "three.signed", dir_ / "top.signed", cert_.info));
    ASSERT_TRUE(sign_parallel_signature(dir_ / "top.signed", dir_ / "top2.signed",
                                        co_signer().info));
    ASSERT_TRUE(sign_on_top_of_signature(dir_ / "top2.signed", dir_ / "toptop.signed", cert_.info));
    ASSERT_TRUE(sign_on_top_of_signature(large + ".signed", dir_ / "largetop.signed", cert_.info));
    // The second number counts the signatures at all levels, as the check also goes into nested
    // files. toptop.signed has 1 of its own, 2 in top2.signed and 3 in three.signed, which makes
    // 6.
    const std::pair<std::string, int> documents[] = {
        {small + ".signed", 1},      {large + ".signed", 1},       {b1 + ".signed", 1},
        {b2 + ".signed", 1},         {dir_ / "two.signed", 2},     {dir_ / "three.signed", 3},
        {dir_ / "large2.signed", 2}, {dir_ / "top.signed", 1 + 3}, {dir_ / "top2.signed", 2 + 3},
        {dir_ / "toptop.signed", 1 + 2 + 3}, {dir_ / "largetop.signed", 1 + 1},
    };
    for (const auto& [file, signatures] : documents) {
        SCOPED_TRACE(file);
        std::string lines;
        EXPECT_EQ(dotnet_check(file, &lines), 0) << lines;
        // The check prints one line for each signature, so the line count shows that none was left
        // out.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), signatures) << lines;
        EXPECT_TRUE(xmlsec_verifies(file));
    }
    // And it is no rubber stamp: one payload character changed.
    std::string changed = slurp(dir_ / "two.signed");
    // JVBERi0x encodes "%PDF-1" and JVBERi0y encodes "%PDF-2", so the text stays valid base64 of
    // the same length and just the payload's digest changes. Both signatures refer to this
    // content, so both must fail, and each still gets its line.
    changed.replace(changed.find("JVBERi0x"), 8, "JVBERi0y");
    spit(dir_ / "changed.signed", changed);
    std::string lines;
    EXPECT_EQ(dotnet_check(dir_ / "changed.signed", &lines), 1) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_EQ(lines.find(" valid "), std::string::npos) << lines;
}
#endif
