// The container format: exact octets, content digest, recognition, loading.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "brenvald/common/error.h"
#include "brenvald/signing_core/signed_format.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

const std::string kFixtures = BRENVALD_FIXTURES;

// The text this returns stands for a whole document held in memory: the XML declaration followed
// at once by the root element, with no line end after the closing tag. The tests compare it octet
// for octet with the fixture and with files that write_signed_document produces, so a change in
// the joining shows up there first.
std::string document_octets(xmlNode* root) {
    return kXmlDeclaration + serialize_element(root);
}

Bytes tiny_pdf() {
    return to_bytes(slurp(kFixtures + "/tiny.pdf"));
}

}  // namespace

// Compares a fresh template with a stored fixture and then with a second template made from the
// same input. The second comparison would fail if a clock reading or a random value entered the
// tree, and a batch depends on this: it builds the document once to collect it and again to write
// it.
TEST(Template, OctetsMatchTheFixtureAndRepeatExactly) {
    // The name holds a folder part and the characters that XML text or attribute values must
    // escape, so the fixture also pins down how the file name is taken from the path and escaped.
    const std::string name = "/some/dir/R&D <draft> \"v2\".pdf";
    XmlTemplate a = create_xml_template(tiny_pdf(), name);
    XmlTemplate b = create_xml_template(tiny_pdf(), name);
    EXPECT_EQ(document_octets(a.root), slurp(kFixtures + "/tiny_template.xml"));
    EXPECT_EQ(a.info_id, "il-d4e3ec22-1404-4589-812c-eb2b6e2c9ea7");
    EXPECT_EQ(document_octets(a.root), document_octets(b.root));
    EXPECT_EQ(a.digest, b.digest);
    // SHA-1 gives 20 octets, and base64 writes them as 7 groups of 4 characters, which makes 28
    // with the padding.
    EXPECT_EQ(a.digest.size(), 28u);
}

TEST(Template, ReadFromTheFileInPiecesGivesTheSameOctets) {
    // Around the reader's piece of 3 x 64 KiB: base64 joins only at multiples
    // of 3; from eight pieces on, a streamed file is read on a thread of its own.
    const std::size_t piece = 3 * 64 * 1024;
    TempDir dir;
    // With piece = 196608, a multiple of 3, size piece - 1 leaves 2 octets over and ends in one
    // "=", while piece + 1 leaves 1 octet and ends in two. The exact multiples end without
    // padding, and 8 * piece is the first size that takes the threaded path.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, piece - 1, piece, piece + 1,
                             2 * piece + 2, 8 * piece, 8 * piece + 2}) {
        SCOPED_TRACE(size);
        std::string octets(size, '\0');
        // Since 31 is odd, the low octet runs through all 256 values before it repeats (7, 38, 69
        // and so on), so NUL and octets above 127 are in the larger payloads.
        for (std::size_t i = 0; i < size; ++i) octets[i] = static_cast<char>(i * 31 + 7);
        const std::string path = dir / "R&D.pdf";
        spit(path, octets);
        XmlTemplate read = create_xml_template_from_file(path);
        XmlTemplate whole = create_xml_template(to_bytes(octets), path);
        // Compared inside EXPECT_TRUE, a mismatch reports just "false"; EXPECT_EQ would print two
        // documents of up to 2 MB.
        EXPECT_TRUE(document_octets(read.root) == document_octets(whole.root));
        EXPECT_EQ(read.digest, whole.digest);
        // Left in the file: nothing of it in the tree, the same digest, and
        // the same octets written.
        XmlTemplate streamed = create_streamed_template_from_file(path);
        // This has to be an ASSERT, because the write below dereferences the optional.
        ASSERT_TRUE(streamed.streamed);
        EXPECT_EQ(streamed.digest, whole.digest);
        // At 8 pieces the payload of 1572864 octets would take 2097152 base64 characters, so a
        // tree that serialises to less than 1024 cannot be holding it.
        EXPECT_LT(serialize_element(streamed.root).size(), 1024u);
        write_signed_document(streamed.doc.get(), dir / "streamed.xml", *streamed.streamed,
                              streamed.digest);
        EXPECT_TRUE(slurp(dir / "streamed.xml") == document_octets(whole.root));
        // Read once, written as it is hashed: the same digest and octets.
        std::filesystem::remove(dir / "begun.xml");
        // The file left by the previous size was removed just before, since the loop shares one
        // folder and the check below wants no begun.xml at this point. Removing a file that isn't
        // there, as in the first round, is no error.
        XmlTemplate begun = create_streamed_template_writing(path, dir / "begun.xml");
        ASSERT_TRUE(begun.streamed && begun.streamed->output);
        EXPECT_EQ(begun.digest, whole.digest);
        // Although the payload has been written somewhere by now, the final name must stay unused
        // until write_signed_document completes the document.
        EXPECT_FALSE(std::filesystem::exists(dir / "begun.xml"));
        write_signed_document(begun.doc.get(), dir / "begun.xml", *begun.streamed, begun.digest);
        EXPECT_TRUE(slurp(dir / "begun.xml") == document_octets(whole.root));
    }
    // The paths are put together before the files exist; the empty file and the folder are made
    // after the table, and missing.pdf is left out on purpose.
    struct {
        const char* name;
        std::string path;
        ErrorCode code;
    } failures[] = {{"empty", dir / "empty.pdf", ErrorCode::FileEmpty},
                    {"missing", dir / "missing.pdf", ErrorCode::FileUnreadable},
                    {"a folder", dir / "folder.pdf", ErrorCode::NotRegularFile}};
    spit(dir / "empty.pdf", "");
    std::filesystem::create_directories(dir / "folder.pdf");
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        // A braced list of function names works here because both functions have the same
        // signature and decay to one pointer type. The variant that also takes an output path
        // would not fit into this list.
        for (auto create : {create_xml_template_from_file, create_streamed_template_from_file}) {
            // An exception of another type than Error is not caught here and fails the test
            // through the framework, so the type of the refusal is tested as well as its code.
            try {
                create(f.path);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), f.code) << e.what();
            }
        }
    }
}

TEST(Template, AStreamedPayloadChangedBeforeItIsWrittenIsNotWritten) {
    // Even to the same size.
    const std::size_t piece = 3 * 64 * 1024;
    TempDir dir;
    const std::string path = dir / "changing.pdf";
    spit(path, std::string(8 * piece, 'a'));
    XmlTemplate t = create_streamed_template_from_file(path);
    // The new content has the same 1572864 octets as before and differs in the last one alone, so
    // comparing sizes finds nothing and the digest over the whole stream has to tell.
    spit(path, std::string(8 * piece - 1, 'a') + "b");
    try {
        // The digest taken when the template was made goes in as the expected value; the writer
        // hashes the file again as it reads it and must refuse when the two differ.
        write_signed_document(t.doc.get(), dir / "changing.xml", *t.streamed, t.digest);
        ADD_FAILURE() << "written";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::DocumentChanged) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "changing.xml"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);  // the input only, no temporary left
}

TEST(Template, DigestIsSha1OfAnIndependentCanonicalisation) {
    // xmllint canonicalises the element as a document of its own, with the
    // namespace declaration it inherits written on it. The large payload takes
    // the engine's path for large text.
    for (std::size_t size : {std::size_t{16}, std::size_t{300 * 1024}}) {
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        XmlTemplate t = create_xml_template(payload, "contract.pdf");
        std::string doc = document_octets(t.root);
        // The element is cut out of the serialised text, from its opening tag to the end of its
        // closing tag. The prefix sdoc is declared on the root, so the piece isn't a usable
        // document until the declaration is inserted right after the element name.
        std::size_t start = doc.find("<sdoc:SignedInfo");
        std::size_t end = doc.find("</sdoc:SignedInfo>") + std::string("</sdoc:SignedInfo>").size();
        std::string element = doc.substr(start, end - start);
        element.insert(std::string("<sdoc:SignedInfo").size(),
                       std::string(" xmlns:sdoc=\"") + kFormatNamespace + "\"");
        TempDir dir;
        spit(dir / "info.xml", element);
        std::string canonical;
        BRENVALD_REQUIRE_TOOL("xmllint");
        ASSERT_EQ(run_command("xmllint --c14n " + shell_quote(dir / "info.xml"), &canonical), 0);
        // Canonical XML sorts attributes without a namespace by name, so DataEncodingType has to
        // come before MimeType whatever their order in the tree.
        EXPECT_NE(canonical.find("DataEncodingType=\"base64\" MimeType=\"application/pdf\""),
                  std::string::npos);
        EXPECT_EQ(t.digest, base64_encode(sha1(canonical))) << size;
        // The walk goes from the root past SigningAppInfo to SignedObject and then to its first
        // child, SignedInfo. It relies on a template without blank text nodes between its
        // elements.
        EXPECT_EQ(canonicalize_element(t.root->children->next->children), canonical) << size;
    }
}

TEST(Template, RefusesAFileNameXmlCannotCarry) {
    // U+0001 is valid UTF-8 but not a character that XML 1.0 permits, even escaped, while the
    // octet 0xFF cannot occur in UTF-8 at all. The two refusals have codes of their own.
    const std::pair<std::string, ErrorCode> cases[] = {
        {"bad\x01name.pdf", ErrorCode::FileNameControlCharacter},
        {"bad\xFFname.pdf", ErrorCode::FileNameNotUtf8},
    };
    for (const auto& [name, code] : cases) {
        try {
            create_xml_template(tiny_pdf(), name);
            ADD_FAILURE() << name;
        } catch (const std::exception& e) {
            EXPECT_EQ(error_code_of(e), code) << e.what();
        }
    }
}

namespace {

// The document has the container's elements but no Signature in it, so a test that sees it
// recognised shows that recognition asks for the format and not for a signature.
std::string made_document() {
    XmlTemplate t = create_xml_template(to_bytes("%PDF-1.4 hello"), "a.pdf");
    return document_octets(t.root);
}

const std::string kNs = std::string("xmlns:sdoc=\"") + kFormatNamespace + "\"";

}  // namespace

TEST(Recognition, JudgesByTheFirstOctets) {
    struct Case {
        const char* label;
        std::string name;
        std::string content;
        bool expected;
        bool warns;
    };
    const std::string head = "<?xml version='1.0'?><sdoc:SignedRoot " + kNs + ">";
    // Three of the four tags SignedRoot, SignedObject, SignedInfo and Data are enough, two are
    // not. The warning depends on the suffix too: the same two tags warn as doc.signed and stay
    // silent as doc.xml. In the case with the long comment, 2028 octets stand before the rest of
    // the document.
    const Case cases[] = {
        {"made by us", "doc.pdf.signed", made_document(), true, false},
        {"made by us, capital suffix", "DOC.SIGNED", made_document(), true, false},
        {"three of four tags, no suffix", "doc.xml", head + "<sdoc:SignedObject><sdoc:SignedInfo>",
         true, false},
        {"two of four tags", "doc.signed", head + "<sdoc:SignedObject>", false, true},
        {"two of four tags, .xml", "doc.xml", head + "<sdoc:SignedObject>", false, false},
        {"no XML declaration", "doc.signed", made_document().substr(40), false, true},
        {"tags beyond 2000 octets", "doc.signed",
         "<?xml version='1.0'?><!--" + std::string(2000, 'x') + "-->" + made_document().substr(40),
         false, true},
        {"other prefix", "doc.signed",
         "<?xml version='1.0'?><x:SignedRoot xmlns:x=\"urn:xmldigsig\"><x:SignedObject>"
         "<x:SignedInfo><x:Data>",
         false, true},
        {"a PDF named .signed", "doc.signed", "%PDF-1.4\n%%EOF\n", false, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // A new capture for each case keeps a warning of an earlier one from counting here.
        LogCapture log;
        spit(dir / c.name, c.content);
        EXPECT_EQ(is_signed_document(dir / c.name), c.expected) << c.label;
        // Comparing the result with c.warns tests both directions: the warning must be there when
        // expected and absent when not.
        EXPECT_EQ(
            log.contains(LogLevel::Warning,
                         "File has .signed extension but appears not to be properly signed: " +
                             (dir / c.name)),
            c.warns)
            << c.label;
        // Where no warning is expected, messages of other kinds are not accepted either.
        if (!c.warns) {
            EXPECT_TRUE(log.empty()) << c.label;
        }
        std::filesystem::remove(dir / c.name);
    }
}

TEST(Recognition, MissingFileIsNotSignedAndLogged) {
    LogCapture log;
    // A file that can't be opened gives false and a log entry, not an exception, so a caller can't
    // tell it from an unsigned file by the result alone.
    EXPECT_FALSE(is_signed_document("/nonexistent/brenvald/file.signed"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Error checking if document is signed: "));
}

namespace {

LoadedSignedXml load_text(const TempDir& dir, const std::string& content) {
    spit(dir / "doc.signed", content);
    return load_existing_signed_xml(dir / "doc.signed");
}

// The inner text goes directly under the root, without SignedObject or SignedInfo around it. That
// such documents load shows that the loader looks for the Data element and does not insist on its
// usual parents.
std::string wrap(const std::string& inner) {
    return "<?xml version='1.0' encoding='utf-8'?>\n<sdoc:SignedRoot " + kNs + ">" + inner +
           "</sdoc:SignedRoot>";
}

// A document that fails to load fails with a code that says why: the window's
// and the console's reasons are chosen by it.
std::string expect_load_error(const std::string& content) {
    TempDir dir;
    LogCapture log;
    try {
        load_text(dir, content);
    } catch (const std::exception& e) {
        // The loader logs the failure and passes it on, and both must carry the same text.
        EXPECT_TRUE(
            log.contains(LogLevel::Error, std::string("Error loading signed XML: ") + e.what()));
        EXPECT_NE(error_code_of(e), ErrorCode::General) << e.what();
        return e.what();
    }
    // The empty string returned after this also fails the callers that merely ask for some
    // message.
    ADD_FAILURE() << "no error for: " << content.substr(0, 200);
    return {};
}

}  // namespace

TEST(Loading, ReturnsTreeOctetsAndPayload) {
    TempDir dir;
    std::string doc = made_document();
    LoadedSignedXml loaded = load_text(dir, doc);
    EXPECT_EQ(as_text(loaded.payload), "%PDF-1.4 hello");
    // file_data has to be the file as it was read and not the tree written out again, because a
    // signature on top nests exactly these octets.
    EXPECT_EQ(as_text(loaded.file_data), doc);
    // libxml2 keeps names as unsigned characters and without the prefix, hence the cast and the
    // missing "sdoc:".
    EXPECT_STREQ(reinterpret_cast<const char*>(loaded.root->name), "SignedRoot");
}

TEST(Loading, PayloadForms) {
    struct Case {
        const char* label;
        std::string data_part;
        std::string expected;
    };
    // Without the blanks the text is SGVs bG8g d29y bGQ=, that is "Hel", "lo ", "wor" and "ld". A
    // comment splits the element's text into two nodes that must be joined before decoding. The
    // nested case shows that the search goes depth first and doesn't prefer direct children of the
    // root.
    const Case cases[] = {
        {"split over lines", "<sdoc:Data>SGVs\n  bG8g\r\nd29y bGQ=\n</sdoc:Data>", "Hello world"},
        {"split by a comment", "<sdoc:Data>SGVsbG8g<!-- c -->d29ybGQ=</sdoc:Data>", "Hello world"},
        {"first of two Data elements",
         "<sdoc:Data>Zmlyc3Q=</sdoc:Data><sdoc:Data>c2Vjb25k</sdoc:Data>", "first"},
        {"first in document order, nested deeper",
         "<sdoc:SignedObject><sdoc:Data>ZGVlcA==</sdoc:Data></sdoc:SignedObject>"
         "<sdoc:Data>c2Vjb25k</sdoc:Data>",
         "deep"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        EXPECT_EQ(as_text(load_text(dir, wrap(c.data_part)).payload), c.expected) << c.label;
    }
}

TEST(Loading, FailuresAreLoggedAndPassedOn) {
    EXPECT_EQ(expect_load_error(wrap("<sdoc:SignedObject/>")),
              "No PDF data found in the signed document");
    // Seven characters are one full group of 4 and a rest of 3 without its "=", which is refused
    // and not decoded as far as it goes.
    EXPECT_EQ(expect_load_error(wrap("<sdoc:Data>SGVsbG8</sdoc:Data>")), "Incorrect padding");
    EXPECT_NE(expect_load_error(wrap("<sdoc:Data></sdoc:Data>")), "");
    // Data has no end tag here, so the text is not well-formed. In this and the next case the
    // wording is the parser's, so a message that isn't empty is enough.
    EXPECT_NE(expect_load_error(wrap("<sdoc:Data>SGVs").substr(0, 120)), "");
    EXPECT_NE(expect_load_error("%PDF-1.4\n%%EOF\n"), "");
}

TEST(Loading, MissingFileFails) {
    LogCapture log;
    EXPECT_THROW(load_existing_signed_xml("/nonexistent/brenvald/x.signed"), std::runtime_error);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Error loading signed XML: "));
}

TEST(Loading, HostileDocumentsAreRefusedWithoutReadingAnything) {
    TempDir dir;
    // The content is valid base64 for "secret". If the loader followed a reference to this file,
    // the text would decode as a payload, the load would succeed and expect_load_error would
    // report it.
    spit(dir / "secret.txt", "c2VjcmV0");
    const std::string secret = dir / "secret.txt";
    // Entity a has 20 characters, and each of the 11 entities from b to l refers ten times to the
    // one before it, so expanding &l; would give 20 * 10^11 characters.
    std::string laughs = "<!DOCTYPE sdoc:SignedRoot [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">";
    for (int i = 1; i < 12; ++i) {
        laughs += "<!ENTITY " + std::string(1, char('a' + i)) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&" + std::string(1, char('a' + i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    const std::string decl = "<?xml version='1.0' encoding='utf-8'?>\n";
    const std::string body =
        "<sdoc:SignedRoot " + kNs + "><sdoc:Data>&l;</sdoc:Data></sdoc:SignedRoot>";
    // The cases are nested internal entities, an external entity, an external subset, and an
    // attribute default. The last would give Data an Id that stands nowhere in the element's own
    // text.
    const std::string cases[] = {
        decl + laughs + body,
        decl + "<!DOCTYPE sdoc:SignedRoot [<!ENTITY x SYSTEM \"file://" + secret + "\">]>" +
            "<sdoc:SignedRoot " + kNs + "><sdoc:Data>&x;</sdoc:Data></sdoc:SignedRoot>",
        decl + "<!DOCTYPE sdoc:SignedRoot SYSTEM \"file://" + secret + "\">" + wrap("").substr(40),
        decl + "<!DOCTYPE sdoc:SignedRoot [<!ATTLIST sdoc:Data Id CDATA \"il-x\">]>" +
            wrap("<sdoc:Data>c2VjcmV0</sdoc:Data>").substr(40),
    };
    for (const std::string& c : cases) {
        auto start = std::chrono::steady_clock::now();
        std::string error = expect_load_error(c);
        EXPECT_EQ(error, "Document type declarations are not allowed") << c.substr(0, 120);
        // The bound would catch a parser that begins to expand the entities before it refuses
        // them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // An entity that was never declared is no way in either.
    EXPECT_NE(expect_load_error(wrap("<sdoc:Data>&x;</sdoc:Data>")), "");
}

TEST(Loading, LargePayloadBeyondTheParsersDefaultTextLimit) {
    // libxml2 refuses text nodes over 10,000,000 octets unless told otherwise.
    Bytes big(12 * 1024 * 1024);
    // These 12582912 octets become 16777216 characters of base64, well over the limit.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131);
    XmlTemplate t = create_xml_template(big, "big.pdf");
    TempDir dir;
    spit(dir / "big.pdf.signed", document_octets(t.root));
    LoadedSignedXml loaded = load_existing_signed_xml(dir / "big.pdf.signed");
    EXPECT_TRUE(loaded.payload == big);
}

TEST(LargeText, RoundTripsUnchangedWhereverARunStands) {
    // A large run of plain characters between two tags, in every place one can
    // stand, and runs that the parser would change.
    const std::string run(100 * 1024, 'Q');
    const std::string amp = std::string(70 * 1024, 'a') + "&amp;" + std::string(70 * 1024, 'b');
    // In the comment, CDATA and processing instruction cases a ">" stands before the run and a "<"
    // after it, so a plain search for text between two tags would match there as well. The other
    // cases put the run in an attribute, beside an entity, around a non-ASCII letter and around a
    // comment.
    const std::string cases[] = {
        "<r><a>" + run + "</a><b>" + run + "</b></r>",
        "<r><!--x>" + run + "<y--><a>t</a></r>",
        "<r><![CDATA[>" + run + "<]]></r>",
        "<r><?pi >" + run + "<?><a x=\"" + run + "\"/></r>",
        "<r><a>" + amp + "</a></r>",
        "<r><a>" + run + "\xD7\xA9" + run + "</a></r>",
        "<r><a>" + run + "<!-- split -->" + run + "</a></r>",
    };
    for (const std::string& c : cases) {
        for (const char* decl : {"", "<?xml version='1.0' encoding='utf-8'?>\n",
                                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"}) {
            // Under ISO-8859-1 the octets D7 A9 are two characters and not one letter, so the
            // output could not equal the input.
            if (std::string(decl).find("8859") != std::string::npos &&
                c.find("\xD7") != std::string::npos)
                continue;
            XmlDocPtr doc = parse_xml(decl + c, false);
            EXPECT_EQ(serialize_element(xmlDocGetRootElement(doc.get())), c)
                << decl << c.substr(0, 40);
        }
    }
}

TEST(LargeText, MalformedLargeDocumentsStillFailAsThePlainParseDoes) {
    const std::string run(100 * 1024, 'Q');
    // The large run stands before the fault in the first two documents, so a path that handles the
    // run apart from the parser must still let it see what follows.
    EXPECT_THROW(parse_xml("<r><a>" + run + "</b></r>", true), std::runtime_error);
    EXPECT_THROW(parse_xml("<r>" + run + "</r><extra>" + run + "</extra>", true),
                 std::runtime_error);
    EXPECT_THROW(parse_xml("<!DOCTYPE r [<!ENTITY e \"x\">]><r>" + run + "</r>", true),
                 std::runtime_error);
}

TEST(Loading, EveryRefusalOfTheParserCarriesItsCode) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    // The UTF-16 case needs the length 6, since a plain literal would end at its first NUL. FE FF
    // is the byte order mark, 00 3C is "<", and D8 00 begins a pair that never comes. None of the
    // 300 nested elements is closed, so that text is malformed at any permitted depth.
    const std::pair<std::string, ErrorCode> cases[] = {
        {"<r><a></r>", ErrorCode::DocumentMalformed},
        {"<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", ErrorCode::DoctypeNotAllowed},
        {"<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", ErrorCode::DoctypeNotAllowed},
        {"<?xml version='1.0' encoding='UTF-7'?>\n<r/>", ErrorCode::DocumentMalformed},
        {std::string("\xFE\xFF\x00<\xD8\x00", 6), ErrorCode::DocumentMalformed},  // an unpaired surrogate
        {deep, ErrorCode::DocumentMalformed},
    };
    for (const auto& [c, code] : cases) {
        try {
            parse_xml(c, false);
            ADD_FAILURE() << c.substr(0, 40);
        } catch (const std::exception& e) {
            EXPECT_EQ(error_code_of(e), code) << e.what();
        }
    }
}

TEST(Loading, ParserMessagesAreValidUtf8WhateverTheInputHolds) {
    // libxml2 quotes the offending octets of the input in its messages.
    std::string doc =
        "<?xml version='1.0' encoding='utf-8'?>\n<sdoc:SignedRoot xmlns:sdoc=\"\xFF\xFE\">";
    // The octets FF FE are not UTF-8, and a message that copied them unchanged would not be
    // either.
    std::string message = expect_load_error(doc);
    EXPECT_TRUE(is_valid_utf8(message)) << message;
}

TEST(Base64, CheckedInPiecesAsTheDecoderReadsTheWhole) {
    // The check that a streamed payload gets: octets counted and failures
    // raised as the decoder does, however the text is cut.
    const std::string long_text = base64_encode(std::string(300, '\x5A'));
    const std::string cases[] = {
        "SGVsbG8gd29ybGQ=",
        "SGVsbG8gd29ybA==",
        "SGVsbG8",
        "SGVsbG8=d29y",
        "S",
        " SGVs\nbG8g\r\nd29y bGQ= \n",
        long_text,
        long_text.substr(0, 70) + "\n*\xD7\xA9 " + long_text.substr(70),
        long_text.substr(0, 100) + "=" + long_text.substr(100),
        long_text + "==",
        "",
    };
    // Turns a count and an exception into comparable strings, "11" for the first text or "error: "
    // with its message, so one comparison covers successes and failures.
    auto outcome = [](const std::function<std::size_t()>& f) {
        try {
            return std::to_string(f());
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    for (const std::string& text : cases) {
        const std::string whole = outcome([&text] { return base64_decode(text).size(); });
        // The last size exceeds the text, so that one feed gets it all. For the empty text the
        // loops don't run and finish() has to cope with nothing fed.
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{63},
                                  text.size() + 1}) {
            Base64Check check;
            for (std::size_t at = 0; at < text.size(); at += piece)
                check.feed(std::string_view(text).substr(at, piece));
            // feed() is called outside outcome(), so the check must hold back what it finds until
            // finish(); an exception from feed() would end the test.
            EXPECT_EQ(outcome([&check] { return check.finish(); }), whole)
                << text.substr(0, 40) << " in pieces of " << piece;
            // The decoder in pieces gives the octets that the whole gives.
            std::string decoded;
            const std::string got = outcome([&] {
                Base64Decoder decoder([&decoded](const std::uint8_t* d, std::size_t n) {
                    decoded.append(reinterpret_cast<const char*>(d), n);
                });
                for (std::size_t at = 0; at < text.size(); at += piece)
                    decoder.feed(std::string_view(text).substr(at, piece));
                decoder.finish();
                return decoded.size();
            });
            EXPECT_EQ(got, whole) << text.substr(0, 40) << " decoded in pieces of " << piece;
            // Only a successful decode has octets to compare, and the guard also keeps
            // base64_decode from throwing outside outcome().
            if (got == whole && whole.rfind("error", 0) != 0) {
                EXPECT_EQ(decoded, as_text(base64_decode(text)));
            }
        }
    }
}

TEST(Payload, WrittenToAFileAsTheDocumentCarriesIt) {
    // Small enough for the tree, and large enough to be decoded as it is read.
    for (std::size_t size : {std::size_t{20}, std::size_t{3 << 20}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        std::string content = "%PDF-1.4 ";
        // The values repeat after 251 octets, which is prime and does not divide the piece sizes,
        // so pieces joined at a wrong offset would show.
        for (std::size_t i = 0; content.size() < size; ++i)
            content += static_cast<char>((i * 7919) % 251);
        const std::string pdf = (dir.path() / "report 2027.pdf").string();
        spit(pdf, content);
        XmlTemplate t = create_xml_template_from_file(pdf);
        // The signed file gets an unrelated name, so the file name expected below can come from
        // nowhere but the document itself.
        const std::string signed_path = (dir.path() / "renamed.signed").string();
        write_signed_document(t.doc.get(), signed_path);
        const std::string target = (dir.path() / "out").string();
        PayloadFacts facts = write_payload_file(signed_path, target);
        EXPECT_EQ(facts.mime_type, "application/pdf");
        EXPECT_EQ(facts.file_name, "report 2027.pdf");
        EXPECT_TRUE(slurp(target) == content);
    }
}
