/*
 * Fills the settings in layers: empty strings, then the deployment file, then the environment,
 * whose values win. A relative CA path is joined to the program folder last, so the rule holds for
 * both sources.
 */
#include "brenvald/remote/deployment_settings.h"

#include <optional>

#include "brenvald/common/deployment_file.h"
#include "brenvald/common/files.h"
#include "brenvald/remote/console_output.h"

namespace fs = std::filesystem;

namespace brenvald {

DeploymentSettings load_deployment_settings(const fs::path& program_dir) {
    DeploymentSettings s;
    const fs::path file = program_dir / "deployment.json";
    try {
        if (const std::optional<nlohmann::json> doc = read_deployment_file(program_dir)) {
            s.api_url = deployment_string(*doc, "remote_config_url", file);
            s.api_token = deployment_string(*doc, "remote_config_token", file);
            s.ca_bundle = deployment_string(*doc, "remote_config_ca_bundle", file);
        }
    } catch (const std::exception& e) {
        // A failure at a later key would leave earlier ones set; clearing them avoids a half-read
        // mix.
        s = {};
        write_console_line("שגיאה בקריאת הגדרות הפריסה: " + std::string(e.what()));
    }
    // Runs after a failed read too, so the environment alone can supply the settings. An empty
    // value cannot clear one from the file.
    if (auto v = env_utf8("BRENVALD_REMOTE_CONFIG_URL"); !v.empty()) s.api_url = v;
    if (auto v = env_utf8("BRENVALD_REMOTE_CONFIG_TOKEN"); !v.empty()) s.api_token = v;
    if (auto v = env_utf8("BRENVALD_REMOTE_CONFIG_CA_BUNDLE"); !v.empty()) s.ca_bundle = v;
    // UTF-8 throughout: the narrow form would be the ANSI code page's on Windows.
    if (!s.ca_bundle.empty() && utf8_path(s.ca_bundle).is_relative())
        s.ca_bundle = (program_dir / utf8_path(s.ca_bundle)).u8string();
    return s;
}

}  // namespace brenvald
