#pragma once
// The per-user settings file. No state is held in memory: every call finds the
// folder and reads the file afresh, and every change writes the whole record
// back. Failures are logged on the general log and never reach the caller.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brenvald {

// The record keeps the file's key order, so a save writes the keys back as read.
using ConfigRecord = nlohmann::ordered_json;

// debug_mode, output_suffix, recent_files, window_size, appearance, in this order.
extern const ConfigRecord DEFAULT_CONFIG;

// The settings folder, created with its parents when missing: "Brenvald" in
// %APPDATA% on Windows (relative to the working directory when unset); on POSIX
// the one of ~/.config/brenvald and ~/Library/Application Support/Brenvald
// that holds settings.json (the first when both do), and on the first run
// ~/.config/brenvald when ~/.config exists, else the other.
std::filesystem::path get_config_dir();
// settings.json in the settings folder (which this creates).
std::filesystem::path get_config_file();

// The stored record with every missing top-level key taken from the defaults;
// the file is not rewritten. On the first run the defaults are written. A file
// that cannot be read or is no JSON object yields the defaults and is left as is.
ConfigRecord load_config();
// Replaces the whole file with `config`; false (and logged) on failure.
bool save_config(const ConfigRecord& config);

// Puts `filepath` (UTF-8) at the front of the stored list, removing an exactly
// equal entry, keeps the first `max_entries` and returns the new list.
std::vector<std::string> update_recent_files(const std::string& filepath,
                                             std::size_t max_entries = 10);
// Most recent first; paths whose files are gone are included.
std::vector<std::string> get_recent_files();

bool get_debug_mode();
void set_debug_mode(bool enabled);
// The stored `signature_algorithm` ("rsa-sha1", "rsa-sha256") replaced.
void set_stored_signature_algorithm(const std::string& name);

}  // namespace brenvald
