#pragma once
// What the platform files of powershell_bridge share; not for other units.

#include "brenvald/signing_core/powershell_bridge.h"

namespace brenvald::powershell_bridge_detail {

// A thread that holds a ScriptRunLock may take it again (a console run holds
// the signer's lock from its first check to its last output, the signer run
// inside it takes it as well): only the outermost takes and releases the file.
// take_nested_lock is true when this thread holds `path` already;
// release_nested_lock is true when an outer one still does.
bool take_nested_lock(const std::filesystem::path& path);
void note_lock_taken(const std::filesystem::path& path);
bool release_nested_lock(const std::filesystem::path& path);

// Says once on standard error that this run waits for another.
void say_waiting(const char* waiting);

// Says on the engine log that `refused` was not private (`why`) and `used`
// serves instead; once per process and reason, as every run asks again.
void say_refused_folder(const std::filesystem::path& refused, const std::string& why,
                        const std::filesystem::path& used);

// Checks that standard output is UTF-8, makes standard error UTF-8 (see
// console_text_to_utf8) and normalises both outputs' line ends.
void finish_output(ProcessResult& r);

// Text in the console's code page as UTF-8, a character that does not
// convert as U+FFFD: on Windows the console's output code page, elsewhere the
// stand-in's, 862 (a Hebrew Windows console).
std::string console_text_to_utf8(const std::string& text);

}  // namespace brenvald::powershell_bridge_detail
