#include "brenvald/signing_core/signed_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "brenvald/common/file_output.h"
#include "brenvald/common/text.h"
#include "brenvald/common/error.h"
#include "brenvald/common/logging.h"

namespace brenvald {

std::string file_name_of(const std::string& path) {
    std::size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

namespace {

// A text node that owns `buffer` (xmlMalloc'd, `len` octets of base64 and a
// terminating zero) without another copy of it.
xmlNode* base64_text_owning(xmlChar* buffer) {
    xmlNode* text = xmlNewText(BAD_CAST "");
    if (!text) {
        xmlFree(buffer);
        throw std::runtime_error("Out of memory");
    }
    xmlFree(text->content);
    text->content = buffer;
    mark_plain_ascii_text(text);
    return text;
}

// A text node that takes the base64 of `data` without another copy of it.
xmlNode* new_base64_text(const Bytes& data) {
    std::size_t len = base64_encoded_size(data.size());
    auto* buf = static_cast<xmlChar*>(xmlMalloc(len + 1));
    if (!buf) throw std::runtime_error("Out of memory");
    base64_encode_into(data.data(), data.size(), reinterpret_cast<char*>(buf));
    buf[len] = 0;
    return base64_text_owning(buf);
}

// The base64 of a whole file, encoded as it is read in pieces: the file's
// octets are never held whole beside their base64.
xmlNode* base64_text_of_file(const std::string& path) {
    std::string error;
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path, &error), &std::fclose);
    if (!f) {
        std::error_code ec;
        const auto status = std::filesystem::status(utf8_path(path), ec);
        const bool irregular = !ec && std::filesystem::exists(status) &&
                               !std::filesystem::is_regular_file(status);
        throw Error(irregular ? ErrorCode::NotRegularFile : ErrorCode::FileUnreadable, error);
    }
    struct BufferFree {
        void operator()(xmlChar* p) const { xmlFree(p); }
    };
    std::size_t expected = 0;
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(utf8_path(path), ec);
        if (!ec) expected = static_cast<std::size_t>(size);
    }
    std::size_t capacity = base64_encoded_size(expected) + 1;
    std::unique_ptr<xmlChar, BufferFree> out(static_cast<xmlChar*>(xmlMalloc(capacity)));
    if (!out) throw std::runtime_error("Out of memory");
    std::size_t used = 0;
    // A multiple of 3, so that the pieces' base64 joins into the whole's.
    constexpr std::size_t kPiece = 3 * 64 * 1024;
    std::vector<std::uint8_t> piece(kPiece);
    while (true) {
        const std::size_t n = std::fread(piece.data(), 1, kPiece, f.get());
        if (n > 0) {
            const std::size_t add = base64_encoded_size(n);
            if (used + add + 1 > capacity) {  // the file grew while it was read
                capacity = std::max(capacity * 2, used + add + 1);
                auto* grown = static_cast<xmlChar*>(xmlRealloc(out.get(), capacity));
                if (!grown) throw std::runtime_error("Out of memory");
                out.release();
                out.reset(grown);
            }
            base64_encode_into(piece.data(), n, reinterpret_cast<char*>(out.get()) + used);
            used += add;
        }
        if (n < kPiece) break;
    }
    if (std::ferror(f.get()))
        throw Error(ErrorCode::FileUnreadable,
                    std::string(std::strerror(errno)) + ": '" + path + "'");
    if (used == 0) throw Error(ErrorCode::FileEmpty, "The file is empty");
    out.get()[used] = 0;
    return base64_text_owning(out.release());
}

xmlNode* add_child(xmlNode* parent, xmlNs* ns, const char* name, const char* text = nullptr) {
    xmlNode* child = xmlNewChild(parent, ns, BAD_CAST name, nullptr);
    if (text && *text) xmlAddChild(child, xmlNewText(BAD_CAST text));
    return child;
}

// `payload_text` is the Data element's text node, taken over.
XmlTemplate build_document(xmlNode* payload_text, const std::string& filename,
                           const char* mime_type, const std::string& object_id,
                           const std::string& info_id) {
    struct NodeFree {
        void operator()(xmlNode* n) const { xmlFreeNode(n); }
    };
    std::unique_ptr<xmlNode, NodeFree> payload(payload_text);
    std::string name = file_name_of(filename);
    check_xml_text(name);

    XmlTemplate t;
    t.doc.reset(xmlNewDoc(BAD_CAST "1.0"));
    t.doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    xmlNode* root = xmlNewDocNode(t.doc.get(), nullptr, BAD_CAST "SignedRoot", nullptr);
    xmlDocSetRootElement(t.doc.get(), root);
    xmlNs* ns = xmlNewNs(root, BAD_CAST kFormatNamespace, BAD_CAST kFormatPrefix);
    xmlSetNs(root, ns);
    xmlNewProp(root, BAD_CAST "version", BAD_CAST kFormatVersion);

    xmlNode* app = add_child(root, ns, "SigningAppInfo");
    add_child(app, ns, "ApplicationName", kApplicationName);
    add_child(app, ns, "ApplicationVersion", kApplicationVersion);

    xmlNode* object = add_child(root, ns, "SignedObject");
    xmlNewProp(object, BAD_CAST "MimeType", BAD_CAST mime_type);
    xmlNewProp(object, BAD_CAST "Id", BAD_CAST object_id.c_str());
    xmlNode* info = add_child(object, ns, "SignedInfo");
    xmlNewProp(info, BAD_CAST "Id", BAD_CAST info_id.c_str());
    xmlNode* data = add_child(info, ns, "Data");
    xmlNewProp(data, BAD_CAST "MimeType", BAD_CAST mime_type);
    xmlNewProp(data, BAD_CAST "DataEncodingType", BAD_CAST "base64");
    xmlAddChild(data, payload.release());
    xmlNode* params = add_child(info, ns, "OptionalDataParams");
    add_child(params, ns, "FileName", name.c_str());
    add_child(params, ns, "ContentCreationTime", kContentCreationTime);

    t.root = root;
    t.info_id = info_id;
    t.digest = canonical_digest(info);
    return t;
}

}  // namespace

namespace {
// "<Data/>" would be written, which no loader takes back: an empty Data is
// no payload.
xmlNode* payload_text(const Bytes& payload) {
    if (payload.empty()) throw Error(ErrorCode::FileEmpty, "The file is empty");
    return new_base64_text(payload);
}
}  // namespace

XmlTemplate create_xml_template(const Bytes& pdf_data, const std::string& filename) {
    return build_document(payload_text(pdf_data), filename, "application/pdf", kPdfObjectId,
                          kPdfSignedInfoId);
}

XmlTemplate create_xml_template_from_file(const std::string& path) {
    return build_document(base64_text_of_file(path), path, "application/pdf", kPdfObjectId,
                          kPdfSignedInfoId);
}

XmlTemplate create_on_top_template(const Bytes& signed_file, const std::string& filename) {
    std::string info_id = generate_id();
    std::string object_id = generate_id();
    return build_document(payload_text(signed_file), filename, "application/xml", object_id,
                          info_id);
}

XmlTemplate create_on_top_template(const Bytes& signed_file, const std::string& filename,
                                   const std::string& object_id, const std::string& info_id) {
    return build_document(payload_text(signed_file), filename, "application/xml", object_id,
                          info_id);
}

bool ends_with_signed(const std::string& path) {
    return ends_with_ascii_ci(path, ".signed");
}

bool looks_like_signed_document(std::string_view head) {
    head = head.substr(0, 2000);
    if (head.find("<?xml") == std::string_view::npos) return false;
    if (head.find("xmldigsig") == std::string_view::npos) return false;
    const std::string open = std::string("<") + kFormatPrefix + ":";
    int found = 0;
    for (const char* tag : {"SignedRoot", "SignedObject", "SignedInfo", "Data"}) {
        if (head.find(open + tag) != std::string_view::npos) ++found;
    }
    return found >= 3;
}

bool is_signed_document(const std::string& file_path) {
    Logger& log = engine_logger();
    std::string error;
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(file_path, &error), &std::fclose);
    if (!f) {
        log.error("Error checking if document is signed: " + error);
        return false;
    }
    char buf[2000];
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (std::ferror(f.get())) {
        log.error("Error checking if document is signed: " + std::string(std::strerror(errno)) +
                  ": '" + file_path + "'");
        return false;
    }
    bool signed_content = looks_like_signed_document(std::string_view(buf, n));
    if (ends_with_signed(file_path)) {
        if (!signed_content)
            log.warning("File has .signed extension but appears not to be properly signed: " +
                        file_path);
        return signed_content;
    }
    return signed_content;
}

namespace {

xmlNode* payload_data(xmlNode* root) {
    xmlNode* data = find_element(root, kFormatNamespace, "Data");
    if (!data) throw std::runtime_error("No PDF data found in the signed document");
    return data;
}

void log_loaded(std::size_t size) {
    engine_logger().debug(
        "Successfully loaded signed XML, original PDF size: " + std::to_string(size) + " bytes");
}

// InPlace: the tree's large text points into the file's octets.
enum class Parse { Copy, InPlace };
void load_into(LoadedSignedXml& loaded, const LoadOptions& options, Parse parse = Parse::Copy) {
    const bool drop_blank = options.blank_text == BlankText::Drop;
    loaded.doc = parse == Parse::InPlace ? parse_xml_in_place(loaded.file_data, drop_blank)
                                         : parse_xml(as_text(loaded.file_data), drop_blank);
    loaded.root = xmlDocGetRootElement(loaded.doc.get());
    xmlNode* data = payload_data(loaded.root);
    std::string storage;
    std::string_view text = element_text_view(data, storage);
    if (text.empty()) throw std::runtime_error("The Data element has no base64 content");
    std::size_t size;
    if (options.payload == Payload::Keep) {
        loaded.payload = base64_decode(text);
        size = loaded.payload.size();
    } else {
        size = base64_check(text);
    }
    log_loaded(size);
}

// Whether `run` is the text of the payload: of the first format Data.
bool is_payload(xmlNode* run) {
    return run->parent &&
           run->parent == find_element(xmlDocGetRootElement(run->doc), kFormatNamespace, "Data");
}

// A payload marked as XML may be an inner level, which is decoded whole.
bool is_xml_payload(xmlNode* run) {
    return is_payload(run) && attribute_value(run->parent, "MimeType") == "application/xml";
}

// The SignedInfo whose digest covers `run` when the run is the payload of a
// PDF, in a format SignedInfo: only that digest is needed of it.
xmlNode* payload_info_of(xmlNode* run) {
    if (!is_payload(run) || is_xml_payload(run)) return nullptr;
    xmlNode* info = run->parent->parent;
    return is_element(info, kFormatNamespace, "SignedInfo") ? info : nullptr;
}

bool only_text_is(const xmlNode* element, const xmlNode* text) {
    int texts = 0;
    for (const xmlNode* c = element->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content &&
            (++texts > 1 || c != text))
            return false;
    return texts == 1;
}

// The file parsed as it is read, the payload hashed on the way; false when
// the document is to be read whole instead.
bool load_streamed(const std::string& path, LoadedSignedXml& loaded) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path), &std::fclose);
    if (!f) return false;  // the whole read says why
    Base64Check base64;
    const RunHashing hashing{payload_info_of, is_xml_payload,
                             [&base64](std::string_view piece) { base64.feed(piece); }};
    std::optional<StreamedDocument> streamed = parse_xml_streamed(f.get(), hashing);
    if (!streamed) return false;
    xmlNode* root = xmlDocGetRootElement(streamed->doc.get());
    xmlNode* data = payload_data(root);
    const HashedRun& hashed = streamed->hashed;
    if (hashed.text && !only_text_is(data, hashed.text)) return false;
    std::size_t size;
    if (hashed.text) {
        size = base64.finish();
    } else {
        std::string storage;
        std::string_view text = element_text_view(data, storage);
        if (text.empty()) throw std::runtime_error("The Data element has no base64 content");
        size = base64_check(text);
    }
    loaded.doc = std::move(streamed->doc);
    loaded.root = root;
    loaded.hashed_payload = std::move(streamed->hashed);
    log_loaded(size);
    return true;
}

}  // namespace

LoadedSignedXml load_signed_xml(const std::string& file_path, const LoadOptions& options) {
    Logger& log = engine_logger();
    log.debug("Loading existing signed XML from: " + file_path);
    try {
        LoadedSignedXml loaded;
        loaded.file_data = read_file(file_path);
        load_into(loaded, options);
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Error loading signed XML: ") + e.what());
        throw;
    }
}

LoadedSignedXml load_signed_octets(Bytes octets, const std::string& name,
                                   const LoadOptions& options) {
    Logger& log = engine_logger();
    log.debug("Loading existing signed XML from: " + name);
    try {
        LoadedSignedXml loaded;
        loaded.file_data = std::move(octets);
        load_into(loaded, options);
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Error loading signed XML: ") + e.what());
        throw;
    }
}

namespace {
LoadOptions options_of(bool keep_payload, bool keep_blank_text) {
    LoadOptions o;
    o.payload = keep_payload ? Payload::Keep : Payload::Skip;
    o.blank_text = keep_blank_text ? BlankText::Keep : BlankText::Drop;
    return o;
}
}  // namespace

LoadedSignedXml load_existing_signed_xml(const std::string& file_path, bool keep_payload,
                                         bool keep_blank_text) {
    return load_signed_xml(file_path, options_of(keep_payload, keep_blank_text));
}

LoadedSignedXml load_signed_octets(Bytes octets, const std::string& name, bool keep_payload,
                                   bool keep_blank_text) {
    return load_signed_octets(std::move(octets), name, options_of(keep_payload, keep_blank_text));
}

void write_signed_document(xmlDoc* doc, const std::string& path) {
    xmlNode* root = xmlDocGetRootElement(doc);
    write_file_atomically(path, [root](const OctetSink& sink) {
        sink(kXmlDeclaration, std::strlen(kXmlDeclaration));
        serialize_element(root, sink);
    });
}

LoadedSignedXml load_signed_for_checking(const std::string& file_path,
                                         std::optional<Bytes> octets, Reading reading) {
    Logger& log = engine_logger();
    log.debug("Loading existing signed XML from: " + file_path);
    try {
        LoadedSignedXml loaded;
        if (!octets && reading == Reading::Streamed && load_streamed(file_path, loaded))
            return loaded;
        loaded.file_data = octets ? std::move(*octets) : read_file(file_path);
        load_into(loaded, {Payload::Skip, BlankText::Keep}, Parse::InPlace);
        return loaded;
    } catch (const std::exception& e) {
        log.error(std::string("Error loading signed XML: ") + e.what());
        throw;
    }
}

}  // namespace brenvald
