/*
 * Runs a child program and captures its two output streams apart, with one implementation for
 * Windows and one for other systems. Each makes a pipe per stream, starts the child on the write
 * ends, closes its own copies of them, reads both streams through read_both_pipes and only then
 * collects the exit status. run_captured puts the program in front of its arguments and returns
 * the outcome as a Ran.
 */
#include "tests/support/test_process.h"

#include "brenvald/common/pipes.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
extern char** environ;
#endif

namespace brenvald::testing {

#ifdef _WIN32

namespace {
// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so the held run is doubled there and one
        // more escapes the quote itself: in a\"b the run of 1 becomes 3. Before other characters
        // the run is copied unchanged.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

std::wstring wide(const std::string& s) {
    return std::filesystem::u8path(s).wstring();
}
}  // namespace

int run_program(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    std::wstring cmd;
    for (const std::string& a : argv) cmd += (cmd.empty() ? L"" : L" ") + quoted(wide(a));
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    if (!CreatePipe(&out_r, &out_w, &sa, 0)) return -1;
    if (!CreatePipe(&err_r, &err_w, &sa, 0)) {
        CloseHandle(out_r);
        CloseHandle(out_w);
        return -1;
    }
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(wide(argv.at(0)).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // The parent's write ends must be closed before reading, or the pipes would not reach end of
    // file when the child exits.
    CloseHandle(out_w);
    CloseHandle(err_w);
    std::string o, e;
    if (!ok) {
        CloseHandle(out_r);
        CloseHandle(err_r);
        return -1;
    }
    // Reading comes before waiting, since a child that fills a pipe blocks until it is read and
    // the wait would not return.
    read_both_pipes(out_r, err_r, o, e);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (out) *out = o;
    if (err) *err = e;
    return static_cast<int>(code);
}

#else

int run_program(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) return -1;
    if (pipe(err_pipe) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::string o, e;
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return -1;
    }
    read_both_pipes(out_pipe[0], err_pipe[0], o, e);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = o;
    if (err) *err = e;
    // A child ended by a signal also gives -1, the same value as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

std::filesystem::path own_program_path() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // n leaves out the terminating null, so the unused rest of the buffer is cut off.
    return std::filesystem::path(buffer.substr(0, n));
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

Ran run_captured(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran r;
    r.status = run_program(argv, &r.out, &r.err);
    return r;
}

}  // namespace brenvald::testing
