#pragma once
// What both generated scripts share: the per-user temporary folder, safe
// PowerShell literals, writing the script, and running powershell.exe.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenvald/common/interrupt_cleanup.h"
#include "brenvald/common/text.h"

namespace brenvald {

// The per-user temporary folder for scripts and data files. On Windows the
// user's %TEMP% when no one else owns it or may change it, else a folder of
// ours under %LOCALAPPDATA% (said once on the log). Elsewhere $XDG_RUNTIME_DIR
// (passed over, said once on the log, when someone else owns it or others may
// open it), or a folder of ours with mode 0700 under the temporary directory,
// or when that one was planted, under the user's cache folder (said once on
// the log).
std::filesystem::path per_user_temp_dir();

// Held for the whole run of a script whose files have fixed names in the
// per-user temporary folder, against a run of the same script in this or
// another process (two runs would overwrite each other's data and sign the
// wrong octets). A second run waits for the first, with no time-out of its
// own, after saying once on standard error that it does (`waiting`). A
// thread that holds it may take it again, without waiting. The
// lock file is "{name}.lock" in `dir`; it is removed again, off Windows
// also when the program is ended by SIGINT, SIGTERM or SIGHUP.
class ScriptRunLock {
  public:
    ScriptRunLock(const std::filesystem::path& dir, const std::string& name, const char* waiting);
    ~ScriptRunLock();
    ScriptRunLock(const ScriptRunLock&) = delete;
    ScriptRunLock& operator=(const ScriptRunLock&) = delete;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::filesystem::path path_;
    std::unique_ptr<RemovedOnInterrupt> removed_on_interrupt_;
};

inline constexpr const char* kWaitingForSigning = "Waiting for another signing run to finish...";
inline constexpr const char* kWaitingForSelection =
    "Waiting for another certificate selection to finish...";
inline constexpr const char* kWaitingForLookup =
    "Waiting for another certificate lookup to finish...";

// What write_private_file does with a name that is taken.
enum class ExistingFile { Replace, Refuse };

// Creates a file that only its owner can read, never following a symbolic
// link at that name. With Refuse a name that is taken (a file, a folder, a
// link) is left as it is and the answer is false.
bool write_private_file(const std::filesystem::path& path, std::string_view content,
                        ExistingFile existing = ExistingFile::Replace);

// `name` ("DataSigner.ps1") with 16 random hexadecimal digits from the
// system's CSPRNG before its extension ("DataSigner-0f3a9c1d2e4b5a69.ps1"):
// no one can know a run's file names beforehand, and no two runs share one.
std::string unique_file_name(std::string_view name);

// The name that unique_file_name made `file_name` from; empty when it is no
// such name.
std::string unique_name_origin(std::string_view file_name);

// Writes `content` into a new private file in `dir` named
// unique_file_name(name), never into one that is there (a taken name is
// passed over for another), and returns it.
std::filesystem::path write_new_private_file(const std::filesystem::path& dir,
                                             std::string_view name, std::string_view content);

// Removes what killed runs left in `dir`: every file whose name, or the name
// it was made unique from, `ours` accepts. Only while that kind's
// ScriptRunLock is held, so that no live run's file goes.
void remove_leftovers(const std::filesystem::path& dir,
                      const std::function<bool(const std::string& name)>& ours);

// A PowerShell single-quoted literal: no expansion happens inside it; every
// single quote PowerShell accepts (' and U+2018 to U+201B) is doubled.
std::string powershell_single_quoted(std::string_view utf8);

// Upper- or lower-case hexadecimal only; raises otherwise.
void check_thumbprint(std::string_view thumbprint);

// Scripts are written as UTF-8 with a byte-order mark, so that Windows
// PowerShell does not read them in the ANSI code page.
void write_powershell_script(const std::filesystem::path& path, std::string_view script);

// The script in a new file of `dir` under a unique form of `name`, as
// write_new_private_file; returns it.
std::filesystem::path write_new_powershell_script(const std::filesystem::path& dir,
                                                  std::string_view name, std::string_view script);

struct ProcessResult {
    int exit_status = -1;
    std::string stdout_text;  // UTF-8, line ends normalised to "\n"
    std::string stderr_text;
};

// powershell.exe: on Windows the system's own, by full path
// (System32\WindowsPowerShell\v1.0); elsewhere $BRENVALD_POWERSHELL when set
// (a real PowerShell, pwsh), else the stand-in, next to the running program
// first, then in ../lib/brenvald from the program's folder (where the
// package installs it), then on the search path.
std::filesystem::path find_powershell();

// Runs "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass
// -File SCRIPT" through run_captured, without a time-out. Raises when it
// cannot start or its standard output is not UTF-8; standard error that is
// not UTF-8 is read in the console's code page.
ProcessResult run_powershell_script(const std::filesystem::path& script);

// Runs `exe` with `args` (UTF-8) without a console window, captures its
// standard output and error as they come (no decoding) and waits for it,
// without a time-out. The child ends with this program. On Windows it
// inherits its standard input (NUL), output and error and no other handle.
// Raises when it cannot start.
ProcessResult run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args);

// What the stand-in powershell.exe wrote on standard error in a run that went
// well (a certificate file of the store it passed over, a card module it could
// not load): each line becomes a warning on the engine log, once per process.
// Nothing on Windows.
void report_script_notices(std::string_view stderr_text);

// The content between the first `start` marker and the first `end` after it,
// trimmed; false when there is no such pair.
bool extract_block(std::string_view text, std::string_view start, std::string_view end,
                   std::string& content);

}  // namespace brenvald
