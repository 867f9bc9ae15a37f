#pragma once
// deployment.json: what an installation sets for all its users, in the folder
// of the program's executable. The remote client reads its service from it and
// the engine its trust folder; neither needs Qt for that.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "brenvald/common/app_folders.h"  // program_directory

namespace brenvald {

// The JSON object of DIR/deployment.json; nothing when there is no such file.
// Throws std::runtime_error when it cannot be read or is not a JSON object;
// the message names only the place of a fault, never the file's content,
// which holds the service's token.
std::optional<nlohmann::json> read_deployment_file(const std::filesystem::path& program_dir);

// A string key of the file's object: empty when absent or null; throws
// std::runtime_error when it is not a string.
std::string deployment_string(const nlohmann::json& doc, const char* key,
                              const std::filesystem::path& file);

}  // namespace brenvald
