#pragma once
// Parsing a document as it is read, with one large run of text hashed on the
// way instead of kept: a payload that is needed only for its digest is never
// held whole, and each of its octets is looked at once.

#include <libxml/tree.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/xml_document.h"

namespace brenvald {

struct RunHashing {
    // Given the text node of a large run of plain text, in the tree of what
    // lies before it (the run stands there as a short token), the element
    // whose canonical form is to be hashed with the run in it, or null to keep
    // the run. Asked again of the whole tree at the end, which must agree.
    std::function<xmlNode*(xmlNode* run)> element_for;
    // Asked the same way: true when the document is to be read whole.
    std::function<bool(xmlNode* run)> read_whole;
    // Sees the hashed run's octets, in order, as they are read.
    std::function<void(std::string_view)> observe;
};

// A run that was hashed instead of kept.
struct HashedRun {
    xmlNode* text = nullptr;     // its node, whose content is a token; null: none
    xmlNode* element = nullptr;  // the element whose canonical form was hashed
    Bytes digest;                // what canonical_hash(element) (SHA-1) gives with the run in place
};

struct StreamedDocument {
    XmlDocPtr doc;
    HashedRun hashed;
};

// Parses the document read from `file` as parse_xml(octets, false) would,
// every text kept, at most one run hashed. Nothing is returned when the
// document does not lend itself to it: an encoding other than UTF-8, a run
// that turns out not to be plain text, a document type declaration, a
// document the parser refuses. The caller then parses it whole, which says
// why where there is a reason. Raises Error(FileUnreadable) when reading fails.
std::optional<StreamedDocument> parse_xml_streamed(std::FILE* file, const RunHashing& hashing);

}  // namespace brenvald
