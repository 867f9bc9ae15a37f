// The bridge on Windows: %TEMP%, a lock file held open, and the system's
// powershell.exe started in a job that dies with this process.

#include <windows.h>

#include <stdexcept>

#include "common/pipes.h"
#include "signing_core/encoding.h"
#include "signing_core/powershell_bridge.h"
#include "signing_core/powershell_bridge_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

using namespace powershell_bridge_detail;

fs::path per_user_temp_dir() {
    return fs::temp_directory_path();
}

void write_private_file(const fs::path& path, std::string_view content) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot create " + path.u8string());
    DWORD written = 0;
    BOOL ok = content.empty() ||
              WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != content.size())
        throw std::runtime_error("Cannot write " + path.u8string());
}

ScriptRunLock::ScriptRunLock(const fs::path& dir, const std::string& name, const char* waiting)
    : path_(dir / (name + ".lock")) {
    HANDLE h = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("Cannot open " + path_.u8string());
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) {
            CloseHandle(h);
            throw std::runtime_error("Cannot lock " + path_.u8string());
        }
        say_waiting(waiting);
        OVERLAPPED again{};
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &again)) {
            CloseHandle(h);
            throw std::runtime_error("Cannot lock " + path_.u8string());
        }
    }
    handle_ = h;
}

ScriptRunLock::~ScriptRunLock() {
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(handle_));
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
    if (n == 0 || n >= MAX_PATH) throw std::runtime_error("Cannot find the Windows system folder");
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

}  // namespace

ProcessResult run_powershell_script(const fs::path& script) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &sa, 0) || !CreatePipe(&err_r, &err_w, &sa, 0))
        throw std::runtime_error("Cannot create pipes for PowerShell");
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const std::wstring exe = find_powershell().wstring();
    std::wstring cmd = L"\"" + exe +
                       L"\" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" +
                       script.wstring() + L"\"";
    PROCESS_INFORMATION pi{};
    // Started suspended, so that it is in the job before it runs at all.
    BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    CloseHandle(out_w);
    CloseHandle(err_w);
    if (!ok) {
        CloseHandle(out_r);
        CloseHandle(err_r);
        throw std::runtime_error("Cannot start powershell.exe");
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
