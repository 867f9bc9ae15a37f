#include "brenvald/signing_core/xml_stream.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brenvald/common/openssl_ptr.h"
#include "brenvald/signing_core/xml_document_detail.h"

namespace brenvald {

namespace {

using xml_detail::kLargeText;
using xml_detail::kMaxAttributes;
using xml_detail::kMaxDepth;
using xml_detail::kMaxElements;

// Each look for the place of a run parses what lies before it; a document
// needs one, for its payload.
constexpr int kMaxProbes = 4;
// What is read at a time: small enough to stay in the nearest caches while
// it is copied in, scanned, hashed and checked (64 KB here took two thirds of
// the time that 256 KB did).
constexpr std::size_t kPiece = 64 * 1024;

xmlNode* find_text(xmlDoc* doc, const std::string& content) {
    xmlNode* root = xmlDocGetRootElement(doc);
    for (xmlNode* n = root; n; n = next_node(n, root))
        if (n->type == XML_TEXT_NODE && n->content &&
            content == reinterpret_cast<const char*>(n->content))
            return n;
    return nullptr;
}

// How many levels above `node` `ancestor` lies; 0 when it is none of them.
std::size_t level_of(const xmlNode* node, const xmlNode* ancestor) {
    std::size_t level = 0;
    for (const xmlNode* n = node; n && ancestor; n = n->parent, ++level)
        if (n == ancestor) return level;
    return 0;
}

// Where `token` stands in `canonical`, when it stands there exactly once.
std::optional<std::size_t> only_place(const std::string& canonical, const std::string& token) {
    const std::size_t at = canonical.find(token);
    if (at == std::string::npos || canonical.find(token, at + 1) != std::string::npos)
        return std::nullopt;
    return at;
}

// Reads the markup itself and hands it on; text between tags goes on as it
// is, except a large run of plain text, which becomes a token: hashed (at
// most one, where the caller asks for it) or kept aside for the tree.
class StreamParser {
  public:
    explicit StreamParser(const RunHashing& hashing)
        : hashing_(hashing), prefix_(xml_detail::fresh_token_prefix()) {}

    // False when the document does not lend itself to it.
    bool feed(const char* p, std::size_t n);
    std::optional<StreamedDocument> finish();

  private:
    enum class Markup { Unknown, StartTag, EndTag, Comment, CData, Instruction };
    enum class Run { Short, Ordinary, Hashed, Kept };

    std::size_t markup(const char* p, std::size_t n);
    std::size_t until_gt(const char* p, std::size_t n);
    void close_markup();
    void text(const char* p, std::size_t n);
    void end_text();
    void begin_large_run();
    bool start_hash();
    void hash(const char* p, std::size_t n);
    std::string token(std::size_t i) const { return prefix_ + std::to_string(i) + "X"; }

    const RunHashing& hashing_;
    const std::string prefix_;
    std::string small_;  // the document so far, each large run as its token
    bool in_text_ = true;
    bool failed_ = false;

    Markup kind_ = Markup::Unknown;
    std::size_t mark_ = 0;  // where the markup begins in small_
    char quote_ = 0;
    std::size_t name_end_ = 0;  // 0 while the start tag's name is read
    std::size_t attributes_ = 0;     // of the start tag
    std::size_t elements_ = 0;
    std::vector<std::string> open_;  // names of the open elements

    Run run_ = Run::Short;
    std::size_t text_start_ = 0;     // where the text begins in small_
    std::string kept_;               // the large run being kept
    std::vector<std::string> runs_;  // by token number; the hashed one empty
    std::optional<std::size_t> hashed_;
    int probes_ = 0;
    MdCtxPtr md_;
    std::string hashed_prefix_;  // the canonical form before the run
    std::size_t hashed_level_ = 0;
};

bool StreamParser::feed(const char* p, std::size_t n) {
    while (n > 0 && !failed_) {
        if (!in_text_) {
            const std::size_t used = markup(p, n);
            p += used;
            n -= used;
            continue;
        }
        std::size_t len;
        if (run_ == Run::Hashed) {
            // One look at each octet: the first that is not plain must be the
            // "<" that ends the run; else its beginning is gone, and only the
            // whole parse can read it now.
            len = xml_detail::plain_ascii_prefix(p, n);
            if (len < n && p[len] != '<') failed_ = true;
        } else {
            const void* lt = std::memchr(p, '<', n);
            len = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - p) : n;
        }
        text(p, len);
        p += len;
        n -= len;
        if (n == 0 || failed_) break;
        end_text();
        in_text_ = false;
        kind_ = Markup::Unknown;
        mark_ = small_.size();
        small_ += '<';
        ++p;
        --n;
    }
    return !failed_;
}

// Appends up to and including the next ">", if any; returns how much.
std::size_t StreamParser::until_gt(const char* p, std::size_t n) {
    const void* gt = std::memchr(p, '>', n);
    const std::size_t used =
        gt ? static_cast<std::size_t>(static_cast<const char*>(gt) - p) + 1 : n;
    small_.append(p, used);
    return used;
}

std::size_t StreamParser::markup(const char* p, std::size_t n) {
    auto ends = [this](std::string_view end, std::size_t opening) {
        return small_.size() >= mark_ + opening + end.size() &&
               std::string_view(small_).substr(small_.size() - end.size()) == end;
    };
    std::size_t i = 0;
    while (i < n && !failed_) {
        const char c = p[i];
        if (kind_ == Markup::Unknown) {
            if (small_.size() - mark_ == 1 && c != '!') {
                kind_ = c == '/'   ? Markup::EndTag
                        : c == '?' ? Markup::Instruction
                                   : Markup::StartTag;
                quote_ = 0;
                name_end_ = 0;
                attributes_ = 0;
                // Past the parser's bounds: the whole parse refuses it, before
                // libxml2 compares attributes two by two.
                if (kind_ == Markup::StartTag && ++elements_ > kMaxElements) failed_ = true;
                if (kind_ == Markup::StartTag) continue;  // the name's first octet
                small_ += c;
                ++i;
                continue;
            }
            small_ += c;
            ++i;
            const std::string_view seen = std::string_view(small_).substr(mark_);
            const std::string_view comment = "<!--", cdata = "<![CDATA[";
            if (seen == comment)
                kind_ = Markup::Comment;
            else if (seen == cdata)
                kind_ = Markup::CData;
            else if (comment.substr(0, seen.size()) != seen && cdata.substr(0, seen.size()) != seen)
                failed_ = true;  // a document type declaration: the whole parse refuses it
            continue;
        }
        if (kind_ == Markup::StartTag) {
            if (quote_) {
                const void* q = std::memchr(p + i, quote_, n - i);
                const std::size_t used =
                    q ? static_cast<std::size_t>(static_cast<const char*>(q) - (p + i)) + 1 : n - i;
                small_.append(p + i, used);
                i += used;
                if (q) quote_ = 0;
                continue;
            }
            // Up to the next quote or ">", the name's end noted on the way.
            std::size_t j = i;
            for (; j < n; ++j) {
                const char o = p[j];
                if (o == '"' || o == '\'' || o == '>') break;
                if (!name_end_ && (o == ' ' || o == '\t' || o == '\r' || o == '\n' || o == '/'))
                    name_end_ = small_.size() + (j - i);
            }
            small_.append(p + i, j - i);
            i = j;
            if (i == n) continue;
            const char o = p[i++];
            if (!name_end_) name_end_ = small_.size();
            small_ += o;
            if (o != '>') {
                quote_ = o;
                if (++attributes_ > kMaxAttributes) failed_ = true;
                continue;
            }
            if (small_[small_.size() - 2] != '/') {  // not an empty element
                open_.emplace_back(small_, mark_ + 1, name_end_ - mark_ - 1);
                if (open_.size() > kMaxDepth) failed_ = true;
            }
            close_markup();
            return i;
        }
        i += until_gt(p + i, n - i);
        if (small_.back() != '>') continue;
        bool closed = false;
        switch (kind_) {
            case Markup::EndTag:
                closed = true;
                if (open_.empty())
                    failed_ = true;
                else
                    open_.pop_back();
                break;
            case Markup::Comment:
                closed = ends("-->", 4);
                break;
            case Markup::CData:
                closed = ends("]]>", 9);
                break;
            case Markup::Instruction:
                closed = ends("?>", 2);
                break;
            default:
                break;
        }
        if (closed) {
            close_markup();
            return i;
        }
    }
    return i;
}

void StreamParser::close_markup() {
    in_text_ = true;
    run_ = Run::Short;
    text_start_ = small_.size();
}

void StreamParser::text(const char* p, std::size_t n) {
    if (n == 0) return;
    switch (run_) {
        case Run::Short:
            small_.append(p, n);
            if (small_.size() - text_start_ >= kLargeText) {
                if (!open_.empty() && xml_detail::is_plain_ascii_text(small_.data() + text_start_,
                                                                      small_.size() - text_start_))
                    begin_large_run();
                else
                    run_ = Run::Ordinary;
            }
            return;
        case Run::Ordinary:
            small_.append(p, n);
            return;
        case Run::Hashed:  // plain: feed() looked
            hash(p, n);
            return;
        case Run::Kept:
            if (xml_detail::plain_ascii_prefix(p, n) != n) {
                small_ += kept_;
                small_.append(p, n);
                std::string().swap(kept_);
                run_ = Run::Ordinary;
                return;
            }
            kept_.append(p, n);
            return;
    }
}

void StreamParser::end_text() {
    if (run_ != Run::Hashed && run_ != Run::Kept) return;
    small_ += token(runs_.size());
    if (run_ == Run::Hashed) {
        hashed_ = runs_.size();
        runs_.emplace_back();
    } else {
        runs_.push_back(std::move(kept_));
        kept_.clear();
    }
}

void StreamParser::begin_large_run() {
    std::string run = small_.substr(text_start_);
    small_.resize(text_start_);
    if (!hashed_ && probes_ < kMaxProbes) {
        ++probes_;
        if (start_hash()) {
            run_ = Run::Hashed;
            hash(run.data(), run.size());
            return;
        }
    }
    run_ = Run::Kept;
    kept_ = std::move(run);
}

// The tree of what lies before the run, the run as its token and the open
// elements closed: where the caller wants the run hashed, the canonical form
// before the run is known already, and what follows it cannot change it.
bool StreamParser::start_hash() {
    const std::string tok = token(runs_.size());
    std::string probe = small_ + tok;
    for (auto name = open_.rbegin(); name != open_.rend(); ++name) probe += "</" + *name + ">";
    try {
        XmlDocPtr doc = xml_detail::parse_raw(probe, false);
        xmlNode* text = find_text(doc.get(), tok);
        if (!text) return false;
        if (hashing_.read_whole && hashing_.read_whole(text)) {
            failed_ = true;
            return false;
        }
        xmlNode* element = hashing_.element_for(text);
        const std::size_t level = level_of(text, element);
        if (level == 0) return false;
        const std::string canonical = canonicalize_element(element);
        const std::optional<std::size_t> at = only_place(canonical, tok);
        if (!at) return false;
        md_.reset(EVP_MD_CTX_new());
        if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha1(), nullptr) != 1) return false;
        hashed_prefix_ = canonical.substr(0, *at);
        hashed_level_ = level;
        hash(hashed_prefix_.data(), hashed_prefix_.size());
        return true;
    } catch (const std::exception&) {
        return false;  // kept instead
    }
}

void StreamParser::hash(const char* p, std::size_t n) {
    EVP_DigestUpdate(md_.get(), p, n);
    if (run_ == Run::Hashed && hashing_.observe) hashing_.observe(std::string_view(p, n));
}

std::optional<StreamedDocument> StreamParser::finish() {
    if (failed_ || !in_text_ || run_ == Run::Hashed || run_ == Run::Kept) return std::nullopt;
    try {
        StreamedDocument out;
        out.doc = xml_detail::parse_raw(small_, false);
        std::vector<std::string_view> views;
        for (std::size_t i = 0; i < runs_.size(); ++i)
            views.push_back(hashed_ && i == *hashed_ ? std::string_view() : runs_[i]);
        std::vector<xmlNode*> placed;
        if (!views.empty() &&
            !xml_detail::place_runs(out.doc.get(), prefix_, views, nullptr, nullptr, &placed))
            return std::nullopt;
        runs_.clear();
        if (!hashed_) return out;

        // The whole tree must put the run where the partial one did, with
        // the same canonical form before it.
        xmlNode* text = placed[*hashed_];
        xmlNode* element = hashing_.element_for(text);
        if (level_of(text, element) != hashed_level_) return std::nullopt;
        const std::string canonical = canonicalize_element(element);
        const std::string tok = token(*hashed_);
        const std::optional<std::size_t> at = only_place(canonical, tok);
        if (!at || canonical.compare(0, *at, hashed_prefix_) != 0 || *at != hashed_prefix_.size())
            return std::nullopt;
        const std::size_t after = *at + tok.size();
        EVP_DigestUpdate(md_.get(), canonical.data() + after, canonical.size() - after);
        out.hashed.digest.resize(EVP_MAX_MD_SIZE);
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(md_.get(), out.hashed.digest.data(), &len) != 1)
            return std::nullopt;
        out.hashed.digest.resize(len);
        out.hashed.text = text;
        out.hashed.element = element;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;  // the whole parse gives the parser's own account
    }
}

}  // namespace

std::optional<StreamedDocument> parse_xml_streamed(std::FILE* file, const RunHashing& hashing) {
    std::vector<char> piece(kPiece);
    StreamParser parser(hashing);
    bool first = true;
    while (true) {
        const std::size_t n = std::fread(piece.data(), 1, kPiece, file);
        if (first && !xml_detail::reads_as_utf8(std::string_view(piece.data(), n)))
            return std::nullopt;
        first = false;
        if (n > 0 && !parser.feed(piece.data(), n)) return std::nullopt;
        if (n < kPiece) break;
    }
    // The whole read reports a failure in its own words.
    if (std::ferror(file)) return std::nullopt;
    return parser.finish();
}

}  // namespace brenvald
