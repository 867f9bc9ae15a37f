// The bridge off Windows: a private folder of the user's, a lock file
// removed on the way out, and the stand-in powershell.exe started as a child
// that dies with the thread that started it.

#include <fcntl.h>
#include <pwd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "brenvald/common/charset.h"
#include "brenvald/common/pipes.h"
#include "brenvald/common/error.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/encoding.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/powershell_bridge_detail.h"

extern char** environ;

namespace fs = std::filesystem;

namespace brenvald {

using namespace powershell_bridge_detail;

namespace {
[[noreturn]] void fail_errno(const std::string& what) {
    bool full = errno == ENOSPC || errno == EDQUOT;
    throw Error(full ? ErrorCode::DiskFull : ErrorCode::General, what + ": " + std::strerror(errno));
}
}  // namespace

namespace {
// A folder that is ours alone: owned by us, no access for group or others.
void check_private_dir(const fs::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) fail_errno("Cannot inspect temporary folder " + dir.string());
    if (S_ISLNK(st.st_mode))
        throw Error(ErrorCode::PrivateFolderUnusable, "Temporary folder is a symbolic link: " + dir.string());
    if (!S_ISDIR(st.st_mode))
        throw Error(ErrorCode::PrivateFolderUnusable, "Temporary folder is not a directory: " + dir.string());
    if (st.st_uid != geteuid())
        throw Error(ErrorCode::PrivateFolderUnusable, "Temporary folder belongs to another user: " + dir.string());
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw Error(ErrorCode::PrivateFolderUnusable, "Temporary folder is open to other users: " + dir.string());
}
}  // namespace

namespace {

// The user's cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache.
fs::path cache_dir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return fs::path(cache);
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(geteuid());
        if (pw) home = pw->pw_dir;
    }
    if (!home || !*home) throw Error(ErrorCode::PrivateFolderUnusable, "Cannot find the home folder for a temporary folder");
    return fs::path(home) / ".cache";
}

// Where a folder planted in the shared temporary directory leaves us: a
// folder of ours under our own cache folder, where no one else can plant one.
fs::path fallback_temp_dir(const fs::path& refused, const std::string& why) {
    fs::path dir = cache_dir() / "brenvald" / "temp";
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        fail_errno("Cannot create temporary folder " + dir.string());
    check_private_dir(dir);
    say_refused_folder(refused, why, dir);
    return dir;
}

// A folder of ours with mode 0700 in the shared temporary directory, or
// under the cache folder when someone made that name first.
fs::path own_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    fs::path dir = base / ("brenvald-" + std::to_string(geteuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        fail_errno("Cannot create temporary folder " + dir.string());
    try {
        check_private_dir(dir);
    } catch (const std::exception& e) {
        // In a shared folder anyone may have made that name first.
        return fallback_temp_dir(dir, e.what());
    }
    return dir;
}

}  // namespace

fs::path per_user_temp_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        fs::path dir(runtime);
        try {
            check_private_dir(dir);
            return dir;
        } catch (const std::exception& e) {
            // su and sudo leave the first user's folder in the environment:
            // never ours to write into, and no reason not to sign.
            fs::path own = own_temp_dir();
            say_refused_folder(dir, e.what(), own);
            return own;
        }
    }
    return own_temp_dir();
}

bool write_private_file(const fs::path& path, std::string_view content, ExistingFile existing) {
    // O_EXCL also refuses a link at the name, even one that points nowhere.
    const int how = existing == ExistingFile::Refuse ? O_EXCL : O_TRUNC;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | how | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && existing == ExistingFile::Refuse && errno == EEXIST) return false;
    if (fd < 0) fail_errno("Cannot create " + path.string());
    // A file cut short (the folder is full) is removed at once.
    auto fail = [&](int err) {
        close(fd);
        unlink(path.c_str());
        errno = err;
        fail_errno("Cannot write " + path.string());
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(path.c_str());
        errno = err;
        fail_errno("Cannot write " + path.string());
    }
    return true;
}

ScriptRunLock::ScriptRunLock(const fs::path& dir, const std::string& name, const char* waiting)
    : path_(dir / (name + ".lock")) {
    if (take_nested_lock(path_)) return;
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
            removed_on_interrupt_ = std::make_unique<RemovedOnInterrupt>(path_);
            note_lock_taken(path_);
            return;
        }
        close(fd);
    }
}

ScriptRunLock::~ScriptRunLock() {
    if (release_nested_lock(path_)) return;
    // Removed while still held: whoever waits on it finds it gone and starts over.
    removed_on_interrupt_.reset();
    unlink(path_.c_str());
    close(fd_);
}

void report_script_notices(std::string_view stderr_text) {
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
}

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
            throw Error(ErrorCode::PowerShellUnavailable, std::string("BRENVALD_POWERSHELL is not an executable file: ") +
                                     chosen);
        return fs::absolute(chosen);
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Beside the program in a build tree; in an installed tree
        // (PREFIX/bin) the package keeps it in PREFIX/lib/brenvald, off the
        // search path.
        for (const fs::path& candidate :
             {self.parent_path() / "powershell.exe",
              self.parent_path().parent_path() / "lib" / "brenvald" / "powershell.exe"}) {
            if (is_executable_file(candidate)) return candidate;
        }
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
    throw Error(ErrorCode::PowerShellUnavailable,
        "powershell.exe not found (looked next to the program, in ../lib/brenvald and on the search path)");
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

ProcessResult run_captured(const fs::path& exe, const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) fail_errno("Cannot create pipe");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        fail_errno("Cannot create pipe");
    }
    std::string exe_s = exe.string();
    std::vector<std::string> owned(args);
    std::vector<char*> argv = {exe_s.data()};
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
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
    return r;
}

ProcessResult run_powershell_script(const fs::path& script) {
    // No profile: it would run before every script, and what it prints or
    // changes reaches the script's blocks.
    ProcessResult r = run_captured(find_powershell(), {"-NoProfile", "-NonInteractive",
                                                       "-ExecutionPolicy", "Bypass", "-File",
                                                       script.string()});
    finish_output(r);
    return r;
}

std::string powershell_bridge_detail::console_text_to_utf8(const std::string& text) {
    try {
        return convert_charset(text, "CP862", "UTF-8", "\xEF\xBF\xBD");  // U+FFFD
    } catch (const std::runtime_error&) {
        return to_valid_utf8(text);
    }
}

}  // namespace brenvald
