#include "signing_core/powershell_bridge.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/pipes.h"
#include "signing_core/encoding.h"
#include "signing_core/logging.h"

#ifdef _WIN32
#include <windows.h>

#else
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace brenvald {

#ifndef _WIN32
namespace {
[[noreturn]] void fail_errno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace
#endif

#ifdef _WIN32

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

#else

namespace {
// A folder that is ours alone: owned by us, no access for group or others.
void check_private_dir(const fs::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) fail_errno("Cannot inspect temporary folder " + dir.string());
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error("Temporary folder is not a directory: " + dir.string());
    if (st.st_uid != geteuid())
        throw std::runtime_error("Temporary folder belongs to another user: " + dir.string());
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw std::runtime_error("Temporary folder is open to other users: " + dir.string());
}
}  // namespace

fs::path per_user_temp_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        fs::path dir(runtime);
        check_private_dir(dir);
        return dir;
    }
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    fs::path dir = base / ("brenvald-" + std::to_string(geteuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        fail_errno("Cannot create temporary folder " + dir.string());
    check_private_dir(dir);
    return dir;
}

void write_private_file(const fs::path& path, std::string_view content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail_errno("Cannot create " + path.string());
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            close(fd);
            errno = saved;
            fail_errno("Cannot write " + path.string());
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) fail_errno("Cannot write " + path.string());
}

#endif

namespace {
void say_waiting(const char* waiting) {
    std::fputs(waiting, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
}  // namespace

#ifdef _WIN32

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

#else

ScriptRunLock::ScriptRunLock(const fs::path& dir, const std::string& name, const char* waiting)
    : path_(dir / (name + ".lock")) {
    bool said = false;
    while (true) {
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) fail_errno("Cannot open " + path_.string());
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                int err = errno;
                close(fd);
                errno = err;
                fail_errno("Cannot lock " + path_.string());
            }
            if (!said) say_waiting(waiting);
            said = true;
            while (flock(fd, LOCK_EX) != 0) {
                if (errno == EINTR) continue;
                int err = errno;
                close(fd);
                errno = err;
                fail_errno("Cannot lock " + path_.string());
            }
        }
        // The run before may have removed the file on its way out; the lock
        // is then on a file nobody else will look at, and is taken again.
        struct stat held {
        }, named{};
        if (fstat(fd, &held) == 0 && lstat(path_.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = fd;
            return;
        }
        close(fd);
    }
}

ScriptRunLock::~ScriptRunLock() {
    // Removed while still held: whoever waits on it finds it gone and starts over.
    unlink(path_.c_str());
    close(fd_);
}

#endif

std::string powershell_single_quoted(std::string_view s) {
    std::string out = "'";
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\'') {
            out += "''";
            continue;
        }
        // U+2018..U+201B are E2 80 98..9B in UTF-8.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            unsigned char c3 = static_cast<unsigned char>(s[i + 2]);
            if (c3 >= 0x98 && c3 <= 0x9B) {
                out.append(s.substr(i, 3));
                out.append(s.substr(i, 3));
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    out += "'";
    return out;
}

void check_thumbprint(std::string_view thumbprint) {
    if (thumbprint.empty()) throw std::runtime_error("The certificate record has no thumbprint");
    for (char c : thumbprint) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::runtime_error("The certificate thumbprint is not hexadecimal");
    }
}

void write_powershell_script(const fs::path& path, std::string_view script) {
    std::string text = "\xEF\xBB\xBF";
    text.append(script);
    write_private_file(path, text);
}

void report_script_notices(std::string_view stderr_text) {
#ifdef _WIN32
    // Windows PowerShell writes nothing of ours there, only its own progress
    // records (CLIXML) when the stream is redirected: no news for the user.
    (void)stderr_text;
#else
    // A process-wide memory, so that the lookup and the signing of one command
    // (or every selection in one desktop session) say a thing once.
    static std::mutex lock;
    static std::set<std::string> reported;
    std::size_t start = 0;
    while (start < stderr_text.size()) {
        std::size_t end = stderr_text.find('\n', start);
        if (end == std::string_view::npos) end = stderr_text.size();
        std::string line = trim(stderr_text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        bool fresh;
        {
            std::lock_guard<std::mutex> hold(lock);
            fresh = reported.insert(line).second;
        }
        if (fresh) engine_logger().warning(line);
    }
#endif
}

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

bool extract_block(std::string_view text, std::string_view start, std::string_view end,
                   std::string& content) {
    std::size_t s = text.find(start);
    if (s == std::string_view::npos) return false;
    s += start.size();
    std::size_t e = text.find(end, s);
    if (e == std::string_view::npos) return false;
    content = trim(text.substr(s, e - s));
    return true;
}

namespace {
std::string normalise_line_ends(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// What PowerShell writes on standard error before the script's first
// statement has set UTF-8 (a policy error or a missing script, naming its
// path) comes in the console's code page: it is only logged, so it is made
// readable rather than refused. Standard output carries the results and stays
// strict.
std::string readable_stderr(const std::string& text) {
    if (is_valid_utf8(text)) return text;
#ifdef _WIN32
    const UINT cp = GetConsoleOutputCP() ? GetConsoleOutputCP() : GetOEMCP();
    int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n > 0) {
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
        int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(m > 0 ? m : 0), '\0');
        if (m > 0 &&
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr) == m)
            return out;
    }
#else
    // The stand-in plays a Hebrew Windows console: code page 862.
    iconv_t cd = iconv_open("UTF-8", "CP862");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        std::string out;
        char* in = const_cast<char*>(text.data());
        std::size_t left = text.size();
        char buf[4096];
        bool ok = true;
        while (left > 0 && ok) {
            char* o = buf;
            std::size_t room = sizeof buf;
            ok = iconv(cd, &in, &left, &o, &room) != static_cast<std::size_t>(-1) || errno == E2BIG;
            out.append(buf, static_cast<std::size_t>(o - buf));
        }
        iconv_close(cd);
        if (ok) return out;
    }
#endif
    return to_valid_utf8(text);
}

void finish_output(ProcessResult& r) {
    if (!is_valid_utf8(r.stdout_text))
        throw std::runtime_error("PowerShell output is not valid UTF-8");
    r.stderr_text = readable_stderr(r.stderr_text);
    r.stdout_text = normalise_line_ends(std::move(r.stdout_text));
    r.stderr_text = normalise_line_ends(std::move(r.stderr_text));
}
}  // namespace

#ifdef _WIN32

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

#else

namespace {
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}
}  // namespace

fs::path find_powershell() {
    // A real PowerShell (pwsh) in place of the stand-in, for tests and trials.
    const char* chosen = std::getenv("BRENVALD_POWERSHELL");
    if (chosen && *chosen) {
        if (!is_executable_file(chosen))
            throw std::runtime_error(std::string("BRENVALD_POWERSHELL is not an executable file: ") +
                                     chosen);
        return fs::absolute(chosen);
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / "powershell.exe";
        if (is_executable_file(beside)) return beside;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / "powershell.exe";
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    throw std::runtime_error(
        "powershell.exe not found (looked next to the program and on the search path)");
}

namespace {

// The signals the engine may handle itself (interrupt_cleanup.cpp): the child
// must not run that handling in the moment before it becomes PowerShell.
const int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Starts `exe` with stdout and stderr on the given pipes. The child dies with
// the thread that started it (a killed program does not leave PowerShell
// asking for the PIN and signing on its own). -1 with errno on failure.
pid_t spawn_tied_to_parent(const std::string& exe, std::vector<char*>& argv, int out_fd,
                           int err_fd) {
    int status_pipe[2];  // closed by the exec; an errno comes through it otherwise
    if (pipe2(status_pipe, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        for (int sig : kHandledSignals) signal(sig, SIG_DFL);
        int err = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) err = ESRCH;
        if (!err && (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)) err = errno;
        // dup2 onto itself would keep close-on-exec.
        if (!err && (fcntl(1, F_SETFD, 0) < 0 || fcntl(2, F_SETFD, 0) < 0)) err = errno;
        if (!err) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            execve(exe.c_str(), argv.data(), environ);
            err = errno;
        }
        ssize_t ignored = write(status_pipe[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    int fork_errno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(status_pipe[1]);
    if (pid < 0) {
        close(status_pipe[0]);
        errno = fork_errno;
        return -1;
    }
    int child_errno = 0;
    ssize_t n;
    while ((n = read(status_pipe[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    close(status_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = child_errno;
        return -1;
    }
    return pid;
}

}  // namespace

ProcessResult run_powershell_script(const fs::path& script) {
    fs::path exe = find_powershell();
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) fail_errno("Cannot create pipe");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        fail_errno("Cannot create pipe");
    }
    std::string exe_s = exe.string(), script_s = script.string();
    // No profile: it would run before every script, and what it prints or
    // changes reaches the script's blocks.
    std::vector<char*> argv = {exe_s.data(),
                               const_cast<char*>("-NoProfile"),
                               const_cast<char*>("-NonInteractive"),
                               const_cast<char*>("-ExecutionPolicy"),
                               const_cast<char*>("Bypass"),
                               const_cast<char*>("-File"),
                               script_s.data(),
                               nullptr};
    pid_t pid = spawn_tied_to_parent(exe_s, argv, out_pipe[1], err_pipe[1]);
    int spawn_errno = errno;
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        errno = spawn_errno;
        fail_errno("Cannot start " + exe_s);
    }
    ProcessResult r;
    read_both_pipes(out_pipe[0], err_pipe[0], r.stdout_text, r.stderr_text);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    finish_output(r);
    return r;
}

#endif

}  // namespace brenvald
