#include "remote/deployment_settings.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "remote/console_output.h"

namespace fs = std::filesystem;

namespace brenvald {

namespace {

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The parser's own messages quote the text around a fault, which may be the
// token: report only where the fault is.
nlohmann::json read_deployment_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.u8string());
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(file.u8string() + " is not valid JSON (byte " +
                                 std::to_string(e.byte) + ")");
    }
    if (!doc.is_object()) throw std::runtime_error(file.u8string() + " is not a JSON object");
    return doc;
}

std::string string_key(const nlohmann::json& doc, const char* key, const fs::path& file) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string())
        throw std::runtime_error(std::string(key) + " in " + file.u8string() + " is not a string");
    return it->get<std::string>();
}

}  // namespace

DeploymentSettings load_deployment_settings(const fs::path& program_dir) {
    DeploymentSettings s;
    const fs::path file = program_dir / "deployment.json";
    std::error_code ec;
    if (fs::exists(file, ec)) {
        try {
            const nlohmann::json doc = read_deployment_file(file);
            s.api_url = string_key(doc, "remote_config_url", file);
            s.api_token = string_key(doc, "remote_config_token", file);
            s.ca_bundle = string_key(doc, "remote_config_ca_bundle", file);
        } catch (const std::exception& e) {
            s = {};
            write_console_line("שגיאה בקריאת הגדרות הפריסה: " + std::string(e.what()));
        }
    }
    if (auto v = env_value("BRENVALD_REMOTE_CONFIG_URL"); !v.empty()) s.api_url = v;
    if (auto v = env_value("BRENVALD_REMOTE_CONFIG_TOKEN"); !v.empty()) s.api_token = v;
    if (auto v = env_value("BRENVALD_REMOTE_CONFIG_CA_BUNDLE"); !v.empty()) s.ca_bundle = v;
    if (!s.ca_bundle.empty() && fs::path(s.ca_bundle).is_relative())
        s.ca_bundle = (program_dir / s.ca_bundle).string();
    return s;
}

}  // namespace brenvald
