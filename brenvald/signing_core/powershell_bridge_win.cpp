// The bridge on Windows: %TEMP% when it is the user's alone (else a folder of
// ours under %LOCALAPPDATA%), a lock file held open and removed at the end,
// and the system's powershell.exe started in a job that dies with this
// process, inheriting only its own pipes.

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "brenvald/common/error.h"
#include "brenvald/common/logging.h"
#include "brenvald/common/pipes.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/powershell_bridge_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

using namespace powershell_bridge_detail;

namespace {

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// This process's user.
std::vector<unsigned char> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        throw Error(ErrorCode::PrivateFolderUnusable, "Cannot read this process's user");
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    BOOL ok = GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    CloseHandle(token);
    if (!ok) throw Error(ErrorCode::PrivateFolderUnusable, "Cannot read this process's user");
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    std::vector<unsigned char> out(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
    return out;
}

// Who besides the user may own or change a private folder: the system and
// the administrators, who can reach every file anyway.
bool trusted(PSID sid, PSID user) {
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// The rights that let someone plant, replace or remove a file in a folder.
constexpr DWORD kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Why `dir` is not ours alone, as Linux checks its folder: owned by another
// user, or open to others to change; empty when it is ours. Reading by others
// is Windows' usual for the profile and reveals only what is to be signed.
std::string why_not_private(const fs::path& dir) {
    const std::string name = dir.u8string();
    DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return "Cannot inspect temporary folder " + name;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return "Temporary folder is a link: " + name;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return "Temporary folder is not a directory: " + name;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return "Cannot inspect temporary folder " + name;
    std::unique_ptr<void, LocalFreer> hold(sd);
    std::vector<unsigned char> user = current_user_sid();
    if (!owner || !trusted(owner, user.data()))
        return "Temporary folder belongs to another user: " + name;
    if (!dacl) return "Temporary folder is open to other users: " + name;  // no list: everyone
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kChangeRights) && !trusted(&allowed->SidStart, user.data()))
            return "Temporary folder is open to other users: " + name;
    }
    return {};
}

// A folder of ours under %LOCALAPPDATA%, made with an access list of the user
// (and the system and the administrators) alone, not inherited.
fs::path private_app_data_dir() {
    std::vector<wchar_t> buf(32768);
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size())
        throw Error(ErrorCode::PrivateFolderUnusable, "%LOCALAPPDATA% is not set: no private temporary folder");
    fs::path dir = fs::path(std::wstring(buf.data(), n)) / L"Brenvald" / L"Temp";
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::vector<unsigned char> user = current_user_sid();
        wchar_t* user_text = nullptr;
        if (!ConvertSidToStringSidW(user.data(), &user_text))
            throw Error(ErrorCode::PrivateFolderUnusable, "Cannot read this process's user");
        std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                            std::wstring(user_text) + L")";
        LocalFree(user_text);
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &sd, nullptr))
            throw Error(ErrorCode::PrivateFolderUnusable, "Cannot describe a private folder");
        std::unique_ptr<void, LocalFreer> hold(sd);
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        if (!CreateDirectoryW(dir.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS)
            throw Error(ErrorCode::PrivateFolderUnusable, "Cannot create temporary folder " + dir.u8string());
    }
    std::string why = why_not_private(dir);
    if (!why.empty()) throw Error(ErrorCode::PrivateFolderUnusable, why);
    return dir;
}

}  // namespace

fs::path per_user_temp_dir() {
    // %TMP%, else %TEMP%, else ...; read as it is, whatever it names.
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) throw Error(ErrorCode::PrivateFolderUnusable, "Cannot find the temporary folder");
    std::wstring text(buf, n);
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    fs::path dir(text);
    std::string why = why_not_private(dir);
    if (why.empty()) return dir;
    // A %TEMP% that others may write to (C:\Temp of an old setup, a planted
    // folder): a folder of the user's own instead, saying so once.
    fs::path own = private_app_data_dir();
    say_refused_folder(dir, why, own);
    return own;
}

bool write_private_file(const fs::path& path, std::string_view content, ExistingFile existing) {
    // A link at the name is replaced, not followed; CREATE_NEW refuses any
    // name that is taken, a link's too.
    const DWORD how = existing == ExistingFile::Refuse ? CREATE_NEW : CREATE_ALWAYS;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, how,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE && existing == ExistingFile::Refuse &&
        (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
        return false;
    if (h == INVALID_HANDLE_VALUE) throw Error(ErrorCode::PrivateFolderUnusable, "Cannot create " + path.u8string());
    DWORD written = 0;
    BOOL ok = content.empty() ||
              WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok || written != content.size()) {
        DeleteFileW(path.c_str());  // a file cut short (the disk is full) goes at once
        bool full = err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL;
        throw Error(full ? ErrorCode::DiskFull : ErrorCode::General,
                    "Cannot write " + path.u8string());
    }
    return true;
}

ScriptRunLock::ScriptRunLock(const fs::path& dir, const std::string& name, const char* waiting)
    : path_(dir / (name + ".lock")) {
    if (take_nested_lock(path_)) return;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A run that ends holds the file alone for a moment, to remove it.
    for (int attempt = 0; attempt < 500; ++attempt) {
        h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(10);
    }
    if (h == INVALID_HANDLE_VALUE) throw Error(ErrorCode::PrivateFolderUnusable, "Cannot open " + path_.u8string());
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
            CloseHandle(h);
            throw Error(ErrorCode::PrivateFolderUnusable, "Cannot lock " + path_.u8string());
        }
        say_waiting(waiting);
        OVERLAPPED again{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &again)) {
            CloseHandle(h);
            throw Error(ErrorCode::PrivateFolderUnusable, "Cannot lock " + path_.u8string());
        }
    }
    handle_ = h;
    note_lock_taken(path_);
}

ScriptRunLock::~ScriptRunLock() {
    if (release_nested_lock(path_)) return;
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(handle_));
    // Removed when no other run has it open (one waiting for it keeps it),
    // so that no lock file stays in %TEMP%; one that a killed run left goes
    // with the next run's end.
    HANDLE alone = CreateFileW(path_.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
}

void report_script_notices(std::string_view stderr_text) {
    // Windows PowerShell writes nothing of ours there, only its own progress
    // records (CLIXML) when the stream is redirected: no news for the user.
    (void)stderr_text;
}

fs::path find_powershell() {
    // By full path: CreateProcessW looks in the program's folder and the
    // current directory before System32, where anyone may have left a
    // powershell.exe.
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) throw Error(ErrorCode::PowerShellUnavailable, "Cannot find the Windows system folder");
    return fs::path(std::wstring(dir, n)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

namespace {

// A job that ends its processes when its last handle closes, which is when
// this process ends, however it ends: PowerShell does not go on asking for
// the PIN and signing after the program was killed. The handle is kept for
// the life of the process on purpose. Null when the system refuses a job.
HANDLE children_job() {
    static HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (!h) return static_cast<HANDLE>(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(h);
            return static_cast<HANDLE>(nullptr);
        }
        return h;
    }();
    return job;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted_argument(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < a.size() && a[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == a.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(a[i]);
    }
    out.push_back(L'"');
    return out;
}

}  // namespace

ProcessResult run_captured(const fs::path& exe, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &sa, 0)) throw Error(ErrorCode::General, "Cannot create pipes");
    if (!CreatePipe(&err_r, &err_w, &sa, 0)) {
        CloseHandle(out_r);
        CloseHandle(out_w);
        throw Error(ErrorCode::General, "Cannot create pipes");
    }
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    // Nothing to read: the child never takes the console's input from the user.
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
    auto close_all = [&] {
        for (HANDLE h : {out_r, out_w, err_r, err_w, in})
            if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
    if (in == INVALID_HANDLE_VALUE) {
        in = nullptr;
        close_all();
        throw Error(ErrorCode::General, "Cannot open NUL");
    }

    // The child inherits these three and nothing else: no handle that another
    // thread of the program made inheritable at that moment (another child's
    // pipes, an output being written) leaks into PowerShell.
    HANDLE inherited[] = {in, out_w, err_w};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_buf(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        close_all();
        throw Error(ErrorCode::General, "Cannot prepare the child's handles");
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        close_all();
        throw Error(ErrorCode::General, "Cannot prepare the child's handles");
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    si.lpAttributeList = list;

    const std::wstring exe_w = exe.wstring();
    std::wstring cmd = L"\"" + exe_w + L"\"";
    for (const std::string& a : args) cmd += L" " + quoted_argument(fs::u8path(a).wstring());
    PROCESS_INFORMATION pi{};
    // Started suspended, so that it is in the job before it runs at all. A
    // start that failed ran nothing, so it may be tried again: a virus
    // scanner that holds the program for a moment, or a busy system, fails
    // one start now and then. A program that is not there fails at once.
    BOOL ok = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
        if (attempt > 0) Sleep(100u << attempt);
        ok = CreateProcessW(exe_w.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                            nullptr, nullptr, &si.StartupInfo, &pi);
        if (!ok) start_error = GetLastError();
        if (start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND ||
            start_error == ERROR_BAD_EXE_FORMAT)
            break;
    }
    DeleteProcThreadAttributeList(list);
    CloseHandle(out_w);
    CloseHandle(err_w);
    CloseHandle(in);
    if (!ok) {
        CloseHandle(out_r);
        CloseHandle(err_r);
        throw Error(ErrorCode::PowerShellUnavailable,
                    "Cannot start " + exe.u8string() + " (Windows error " +
                        std::to_string(start_error) + ")");
    }
    if (HANDLE job = children_job()) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    ProcessResult r;
    read_both_pipes(out_r, err_r, r.stdout_text, r.stderr_text);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    r.exit_status = static_cast<int>(code);
    return r;
}

ProcessResult run_powershell_script(const fs::path& script) {
    const fs::path exe = find_powershell();
    ProcessResult r;
    try {
        r = run_captured(exe, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                               "-File", script.u8string()});
    } catch (const std::exception& e) {
        // The user's text stays the same; the log keeps what failed.
        engine_logger().error(e.what());
        throw Error(ErrorCode::PowerShellUnavailable, "Cannot start powershell.exe");
    }
    finish_output(r);
    return r;
}

std::string powershell_bridge_detail::console_text_to_utf8(const std::string& text) {
    const UINT cp = GetConsoleOutputCP() ? GetConsoleOutputCP() : GetOEMCP();
    const int size = static_cast<int>(text.size());
    int n = MultiByteToWideChar(cp, 0, text.data(), size, nullptr, 0);
    if (n <= 0) return to_valid_utf8(text);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, text.data(), size, wide.data(), n);
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return to_valid_utf8(text);
    std::string out(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return out;
}

}  // namespace brenvald
