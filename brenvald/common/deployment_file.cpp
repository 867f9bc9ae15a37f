/*
 * Reads the optional deployment.json in two steps: the whole file becomes a JSON object, and
 * callers then take single string keys from it. An absent file or key is an ordinary result, while
 * a wrong shape raises.
 */
#include "brenvald/common/deployment_file.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "brenvald/common/files.h"

namespace fs = std::filesystem;

namespace brenvald {

std::optional<nlohmann::json> read_deployment_file(const fs::path& program_dir) {
    const fs::path file = program_dir / "deployment.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    std::string text;
    if (!read_whole_file(file.u8string(), text))
        throw std::runtime_error("cannot open " + file.u8string());
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own message can quote the text near the fault, so only the position is
        // passed on.
        throw std::runtime_error(file.u8string() + " is not valid JSON (byte " +
                                 std::to_string(e.byte) + ")");
    }
    if (!doc.is_object()) throw std::runtime_error(file.u8string() + " is not a JSON object");
    return doc;
}

// The file is not read again here; its path only serves the error message.
std::string deployment_string(const nlohmann::json& doc, const char* key, const fs::path& file) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string())
        throw std::runtime_error(std::string(key) + " in " + file.u8string() + " is not a string");
    return it->get<std::string>();
}

}  // namespace brenvald
