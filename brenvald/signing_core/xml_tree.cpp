/*
 * Gives code that works on libxml2 trees one way to move through them. next_node takes one step in
 * document order and the deep searches are loops over it, so they need no recursion and stay
 * within the root they are given. What they return points into the caller's tree and lasts only as
 * long as its nodes; nothing found is null or an empty vector.
 */
#include "brenvald/signing_core/xml_document.h"

// Walking a tree and reading it: elements by namespace and name, by Id, their
// text and attributes; the check of text a tree may carry.

#include <string>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/xml_document_detail.h"

namespace brenvald {

// With root a, the tree <a><b/>t</a> is walked as a, b, t, null. The climb stops at root even when
// root has a next sibling.
xmlNode* next_node(xmlNode* n, xmlNode* root) {
    // Only elements are entered: the children of an entity reference belong to the entity's
    // declaration, from which the climb would not lead back here.
    if (n->children && n->type == XML_ELEMENT_NODE) return n->children;
    while (n && n != root && !n->next) n = n->parent;
    if (!n || n == root) return nullptr;
    return n->next;
}

namespace xml_detail {
// A node counts as inside its own subtree; a null apex gives false.
bool in_subtree(xmlNode* node, xmlNode* apex) {
    for (xmlNode* n = node; n; n = n->parent) {
        if (n == apex) return true;
    }
    return false;
}
}  // namespace xml_detail

xmlNode* find_element(xmlNode* root, const char* ns_uri, const char* local_name) {
    for (xmlNode* n = root; n; n = next_node(n, root))
        if (is_element(n, ns_uri, local_name)) return n;
    return nullptr;
}

// The prefix plays no part, only the namespace URI; an element in no namespace never matches.
bool is_element(const xmlNode* n, const char* ns_uri, const char* local_name) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST local_name) && n->ns &&
           xmlStrEqual(n->ns->href, BAD_CAST ns_uri);
}

std::vector<xmlNode*> elements_below(xmlNode* root, const char* ns_uri, const char* local_name) {
    std::vector<xmlNode*> found;
    for (xmlNode* n = root ? next_node(root, root) : nullptr; n; n = next_node(n, root))
        if (is_element(n, ns_uri, local_name)) found.push_back(n);
    return found;
}

// Starts one step past root, so root itself is not a candidate, unlike in find_element.
xmlNode* first_below(xmlNode* root, const char* ns_uri, const char* local_name) {
    for (xmlNode* n = root ? next_node(root, root) : nullptr; n; n = next_node(n, root))
        if (is_element(n, ns_uri, local_name)) return n;
    return nullptr;
}

xmlNode* first_below_by_local_name(xmlNode* root, const char* local_name) {
    for (xmlNode* n = root ? next_node(root, root) : nullptr; n; n = next_node(n, root))
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST local_name)) return n;
    return nullptr;
}

std::vector<xmlNode*> child_elements(xmlNode* parent, const char* ns_uri, const char* local_name) {
    std::vector<xmlNode*> found;
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (is_element(c, ns_uri, local_name)) found.push_back(c);
    return found;
}

// Null for no match and for several alike, so an ambiguous child is not picked by position.
xmlNode* only_child(xmlNode* parent, const char* ns_uri, const char* local_name) {
    std::vector<xmlNode*> c = child_elements(parent, ns_uri, local_name);
    return c.size() == 1 ? c.front() : nullptr;
}

xmlNode* find_element_by_id(xmlNode* root, std::string_view id) {
    for (xmlNode* n = root; n; n = next_node(n, root)) {
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttr* a = n->properties; a; a = a->next) {
                if (a->ns == nullptr && xmlStrEqual(a->name, BAD_CAST "Id")) {
                    // An allocated copy, so the comparison comes before the free and the return
                    // after it.
                    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
                    bool match = v && id == reinterpret_cast<const char*>(v);
                    xmlFree(v);
                    if (match) return n;
                }
            }
        }
    }
    return nullptr;
}

std::string element_text(const xmlNode* element) {
    std::string text;
    for (const xmlNode* c = element ? element->children : nullptr; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    }
    return text;
}

// With one text child the view points into the node and storage is left alone; otherwise, as when
// a comment splits "ab" from "cd", the joined text goes into storage. Both the tree and storage
// must outlive the view, unchanged.
std::string_view element_text_view(const xmlNode* element, std::string& storage) {
    const xmlNode* only = nullptr;
    int texts = 0;
    for (const xmlNode* c = element ? element->children : nullptr; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            only = c;
            ++texts;
        }
    }
    if (texts == 1) return reinterpret_cast<const char*>(only->content);
    storage = element_text(element);
    return storage;
}

// An absent attribute and an empty one both come back as an empty string.
std::string attribute_value(const xmlNode* element, const char* name) {
    xmlChar* v = xmlGetNoNsProp(element, BAD_CAST name);
    if (!v) return {};
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
}

void check_xml_text(std::string_view text, ErrorCode code) {
    if (!is_valid_utf8(text))
        throw Error(code, "All strings must be XML compatible: invalid UTF-8");
    // Unsigned, so that the octets of a multi-byte character (0xC3 0xA9) are not negative and
    // taken for control characters.
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            throw Error(code,
                        "All strings must be XML compatible: Unicode or ASCII, no NULL bytes or "
                        "control characters");
    }
}

}  // namespace brenvald
