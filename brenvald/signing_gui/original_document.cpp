#include "brenvald/signing_gui/original_document.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "brenvald/common/file_output.h"
#include "brenvald/common/files.h"
#include "brenvald/common/text.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_core/verification.h"

namespace brenvald {
namespace {

bool starts_with_pdf_magic(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path), &std::fclose);
    char head[5] = {};
    return f && std::fread(head, 1, sizeof head, f.get()) == sizeof head &&
           std::memcmp(head, "%PDF-", sizeof head) == 0;
}

// The last component of the name the document carries, without control
// characters; "document" when nothing usable is left. A PDF keeps ".pdf", so
// that the desktop hands it to the PDF viewer and nothing else.
std::string safe_name(const std::string& carried, bool is_pdf) {
    std::string name;
    for (char c : file_name_of(carried)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        // What Windows refuses in a name.
        name += std::strchr("<>:\"|?*", c) ? '_' : c;
    }
    name = trim(name);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) name = "document";
    // Room for the suffix within the 255 octets of a name, cut between
    // characters.
    constexpr std::size_t kLongest = 200;
    if (name.size() > kLongest) {
        std::size_t cut = kLongest;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    if (is_pdf && !ends_with_ascii_ci(name, ".pdf")) name += ".pdf";
    return name;
}

}  // namespace

OriginalDocument take_out_original(const std::string& path, const std::filesystem::path& folder) {
    OriginalDocument out;
    std::filesystem::path level = folder / "level-1.signed";
    std::filesystem::copy_file(utf8_path(path), level);
    for (int depth = 1;; ++depth) {
        // Viewing asks only whether the signatures hold; trust is the
        // verification dialog's.
        VerificationResult r = verify_signed_document(level.u8string(), VerifyOptions{false});
        if (!r.is_signed || !r.valid) {
            std::filesystem::remove(level);
            out.outcome = r.is_signed ? OriginalDocument::Outcome::NotValid
                                      : OriginalDocument::Outcome::NotSigned;
            return out;
        }
        if (r.signature_type == "on_top") {
            LoadedSignedXml loaded = load_signed_xml(level.u8string(), LoadOptions{Payload::Skip});
            if (std::optional<Bytes> inner = inner_signed_document(loaded.root)) {
                const std::filesystem::path next =
                    folder / ("level-" + std::to_string(depth + 1) + ".signed");
                write_file_atomically(next.u8string(), as_text(*inner));
                std::filesystem::remove(level);
                level = next;
                continue;
            }
        }
        break;
    }
    const std::filesystem::path payload = folder / "payload";
    const PayloadFacts facts = write_payload_file(level.u8string(), payload.u8string());
    std::filesystem::remove(level);
    out.is_pdf = facts.mime_type == "application/pdf" && starts_with_pdf_magic(payload.u8string());
    out.name = safe_name(facts.file_name, out.is_pdf);
    const std::filesystem::path named = folder / utf8_path(out.name);
    std::filesystem::rename(payload, named);
    out.file = named.u8string();
    out.outcome = OriginalDocument::Outcome::Ready;
    return out;
}

}  // namespace brenvald
