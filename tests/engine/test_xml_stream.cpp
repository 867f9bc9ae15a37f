// Parsing as the file is read: the tree and the digest of a hashed run are
// those of the whole parse, and what the stream cannot read it hands back.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "brenvald/common/files.h"
#include "brenvald/signing_core/xml_document.h"
#include "brenvald/signing_core/xml_stream.h"
#include "tests/support/test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// Base64-like text: what a payload holds.
std::string run(std::size_t n, std::size_t line = 0) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; s.size() < n; ++i) {
        s += kChars[(i * 7 + i / 64) % 64];
        if (line && s.size() % (line + 1) == line) s += '\n';
    }
    return s;
}

// The element to hash for a run: its parent's parent when that is <i>.
xmlNode* grandparent_i(xmlNode* text) {
    xmlNode* g = text->parent ? text->parent->parent : nullptr;
    return g && xmlStrEqual(g->name, BAD_CAST "i") ? g : nullptr;
}

struct Streamed {
    std::optional<StreamedDocument> doc;
    std::string observed;
};

Streamed stream(const std::string& octets, bool whole_on_xml_mime = false) {
    TempDir dir;
    spit(dir / "doc.xml", octets);
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_file(dir / "doc.xml", "rb"), &std::fclose);
    Streamed s;
    RunHashing hashing{grandparent_i,
                       [whole_on_xml_mime](xmlNode* text) {
                           return whole_on_xml_mime && text->parent &&
                                  xmlHasProp(text->parent, BAD_CAST "xml-mime");
                       },
                       [&s](std::string_view piece) { s.observed.append(piece); }};
    s.doc = parse_xml_streamed(f.get(), hashing);
    return s;
}

const std::string kDecl = "<?xml version='1.0' encoding='utf-8'?>\n";
const std::string kOpen = "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" xml:lang=\"he\"><p:i b=\"2\" a='1>'>";

}  // namespace

TEST(StreamedParse, TreeAndDigestAreThoseOfTheWholeParse) {
    // Runs across the pieces the file is read in (64 KB), markup across
    // them, a run kept before the hashed one and another after it inside the
    // hashed element, and a payload broken into lines.
    const std::string payload = run(600 * 1024);
    const std::string pad = run(4 * 64 * 1024 - 200);
    struct Case {
        const char* name;
        std::string doc;
        std::string hashed;  // the run expected to be hashed; empty: none
    };
    const Case cases[] = {
        {"one run", kDecl + kOpen + "<p:d>" + payload + "</p:d><p:o>after</p:o></p:i></r>",
         payload},
        {"markup across a piece",
         kDecl + "<r xmlns=\"urn:a\"><k>" + pad + "</k><!-- a > b, across the piece's end " +
             std::string(400, 'c') + " --><i x=\"" + std::string(300, 'v') + "\"><d>" + payload +
             "</d>" + run(70 * 1024) + "</i><![CDATA[" + run(80 * 1024) + "]]></r>",
         payload},
        {"lines", kDecl + kOpen + "<p:d>" + run(300 * 1024, 76) + "</p:d></p:i></r>",
         run(300 * 1024, 76)},
        {"no declaration, blank text kept",
         "<r>\n  <i>\n    <d>" + payload + "</d>\n  </i>\n</r>\n", payload},
        {"runs where none is hashed",
         kDecl + "<r><!--" + payload + "--><a>" + payload + "</a><?pi " + payload + "?></r>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Streamed s = stream(c.doc);
        ASSERT_TRUE(s.doc);
        XmlDocPtr whole = parse_xml(c.doc, false);
        xmlNode* root = xmlDocGetRootElement(whole.get());
        const HashedRun& h = s.doc->hashed;
        EXPECT_EQ(s.observed.size(), c.hashed.size());
        EXPECT_TRUE(s.observed == c.hashed);
        if (c.hashed.empty()) {
            EXPECT_EQ(h.text, nullptr);
            EXPECT_TRUE(serialize_element(xmlDocGetRootElement(s.doc->doc.get())) ==
                        serialize_element(root));
            continue;
        }
        ASSERT_NE(h.text, nullptr);
        EXPECT_TRUE(xmlStrEqual(h.element->name, BAD_CAST "i"));
        xmlNode* i = first_below_by_local_name(root, "i");
        EXPECT_EQ(h.digest, canonical_hash(i));
    }
}

TEST(StreamedParse, WhatTheStreamCannotReadIsHandedBack) {
    // Each is for the whole parse: it reads them, or says why not (past the
    // bounds of its shape, before libxml2 spends time on it).
    const std::string payload = run(300 * 1024);
    // Past the first piece read, so that the run is being hashed when it
    // turns out not to be plain.
    const std::string cut = payload.substr(0, 280 * 1024);
    std::string deep, wide = "<w", many;
    for (int k = 0; k < 300; ++k) {
        deep += "<n>";
        wide += " a" + std::to_string(k) + "='v'";
    }
    for (int k = 0; k <= 200000; ++k) many += "<e/>";
    const std::string cases[] = {
        kDecl + kOpen + "<p:d>" + cut + "&#65;" + cut + "</p:d></p:i></r>",
        kDecl + kOpen + "<p:d>" + cut + "\xD7\xA9" + cut + "</p:d></p:i></r>",
        kDecl + "<!DOCTYPE r><r><i><d>" + payload + "</d></i></r>",
        "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r><i><d>" + payload + "</d></i></r>",
        "<?xml version='1.0' encoding='UTF-7'?>\n<r><i><d>" + payload + "</d></i></r>",
        kDecl + "<r><i><d>" + payload + "</e></i></r>",
        kDecl + "<r><i><d>" + payload,
        kDecl + "<r>" + deep + payload,
        kDecl + "<r>" + wide + "/>" + payload,
        kDecl + "<r>" + many + payload,
        kDecl + "<r><i><d xml-mime=\"1\">" + payload + "</d></i></r>",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c.substr(0, 90));
        EXPECT_FALSE(stream(c, true).doc);
    }
}
