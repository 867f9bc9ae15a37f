#pragma once
// Where an installation is told which remote configuration service to follow.
// Nothing here has a built-in value: a deployment sets the endpoint and the
// token, or the program polls nothing.

#include <filesystem>
#include <string>

namespace brenvald {

struct DeploymentSettings {
    std::string api_url;    // https URL of the service (path api.php, no query)
    std::string api_token;  // sent as "Bearer {token}"; never printed
    std::string ca_bundle;  // PEM file of the CAs that may sign the server's certificate; empty:
                            // the system's CAs
};

// deployment.json in `program_dir` (keys remote_config_url,
// remote_config_token, remote_config_ca_bundle), each overridden by a
// non-empty environment variable BRENVALD_REMOTE_CONFIG_URL,
// BRENVALD_REMOTE_CONFIG_TOKEN or BRENVALD_REMOTE_CONFIG_CA_BUNDLE (read wide
// on Windows; every string here is UTF-8). A relative CA path is taken from
// `program_dir`. A missing file gives empty settings; an unreadable one writes
// one line on standard output (without its content, which holds the token).
// The program passes its own folder by its wide name, program_directory().
DeploymentSettings load_deployment_settings(const std::filesystem::path& program_dir);

}  // namespace brenvald
