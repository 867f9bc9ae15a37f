#pragma once
// Small helpers the engine tests share: private temporary folders, files, and
// running outside tools.

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace brenvald::testing {

namespace fs = std::filesystem;

class TempDir {
  public:
    explicit TempDir(const std::string& name = "brenvald-test") {
#ifdef _WIN32
        // %TEMP% is the user's own folder; a fresh name is enough.
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path p = fs::temp_directory_path() / (name + "-" + std::to_string(rd()));
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                path_ = p;
                return;
            }
        }
        throw std::runtime_error("Cannot create a temporary folder");
#else
        std::string templ = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // UTF-8, as the engine takes paths.
    std::string operator/(const std::string& name) const {
        return (path_ / fs::u8path(name)).u8string();
    }

  private:
    fs::path path_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string slurp(const std::string& utf8_path) {
    return slurp(fs::u8path(utf8_path));
}
inline std::string slurp(const char* utf8_path) {
    return slurp(fs::u8path(utf8_path));
}

// A file written in text mode, its line ends as "\n" on every platform
// (Windows writes "\r\n").
inline std::string slurp_text(const fs::path& p) {
    std::string text = slurp(p);
#ifdef _WIN32
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
#else
    return text;
#endif
}

inline void spit(const fs::path& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary);
    f << content;
}
inline void spit(const std::string& utf8_path, const std::string& content) {
    spit(fs::u8path(utf8_path), content);
}
inline void spit(const char* utf8_path, const std::string& content) {
    spit(fs::u8path(utf8_path), content);
}

// Runs a shell command, returning its exit status and standard output.
inline int run_command(const std::string& command, std::string* output = nullptr) {
#ifdef _WIN32
    FILE* p = _wpopen(fs::u8path(command).wstring().c_str(), L"rb");
#else
    FILE* p = popen(command.c_str(), "r");
#endif
    if (!p) return -1;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
#ifdef _WIN32
    int status = _pclose(p);
    if (output) *output = out;
    return status;
#else
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Whether an outside program the tests compare against (openssl, xmlsec1,
// xmllint, softhsm2-util, python3...) can be run. The Windows build's tests
// run under Wine, where those Linux programs cannot.
inline bool have_tool(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return false;
#else
    return run_command("command -v " + name + " >/dev/null 2>&1") == 0;
#endif
}

// Skips the running test when `tool` cannot be run, saying so.
#define BRENVALD_REQUIRE_TOOL(tool)                                                     \
    do {                                                                                \
        if (!::brenvald::testing::have_tool(tool))                                      \
            GTEST_SKIP() << "needs " << (tool) << ", which cannot be run on this system"; \
    } while (0)

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

#ifdef BRENVALD_DOTNET_CHECK
// .NET's SignedXml check (tests/dotnet), for a test program that
// brenvald_dotnet_check names: every signature of every level of `file`, one
// line each in `lines`; 0 when all are valid, 1 when one is not.
#define BRENVALD_REQUIRE_DOTNET_CHECK()                                                      \
    do {                                                                                    \
        if (!*BRENVALD_DOTNET_CHECK)                                                        \
            GTEST_SKIP() << "needs .NET's SignedXml check: " << BRENVALD_DOTNET_CHECK_MISSING; \
    } while (0)

inline int dotnet_check(const std::string& file, std::string* lines = nullptr) {
    return run_command(shell_quote(BRENVALD_DOTNET) + " " + shell_quote(BRENVALD_DOTNET_CHECK) +
                           " " + shell_quote(file) + " 2>&1",
                       lines);
}
#endif

// Sets or removes an environment variable of this process, which the programs
// it starts inherit. On Windows through the wide functions, so that a UTF-8
// value keeps its Hebrew; an empty value removes the variable there.
inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _wputenv_s(fs::u8path(name).wstring().c_str(), fs::u8path(value).wstring().c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _wputenv_s(fs::u8path(name).wstring().c_str(), L"");
#else
    unsetenv(name);
#endif
}

// A double quote for a file name where the file system takes one; Windows
// does not, and there the typographic one, which PowerShell also reads as a
// double quote, stands in.
#ifdef _WIN32
#define BRENVALD_NAME_QUOTE "\u201D"
#else
#define BRENVALD_NAME_QUOTE "\""
#endif

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        if (old) old_ = old;
        had_ = old != nullptr;
        set_env(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (had_)
            set_env(name_, old_);
        else
            unset_env(name_);
    }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Whether a run left nothing in the private temporary folder `dir`: the run
// locks ("*.lock") stay there on Windows, elsewhere nothing does.
inline bool nothing_left_in(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
#ifdef _WIN32
        if (e.path().extension() == ".lock") continue;
#endif
        (void)e;
        return false;
    }
    return true;
}
inline bool nothing_left_in(const std::string& utf8_dir) {
    return nothing_left_in(fs::u8path(utf8_dir));
}

// Makes `dir` the user's private temporary folder, where the engine writes its
// scripts, for the object's life: $XDG_RUNTIME_DIR, on Windows %TMP% and
// %TEMP% (GetTempPathW reads the first).
class ScopedPrivateTemp {
  public:
    explicit ScopedPrivateTemp(const fs::path& dir)
#ifdef _WIN32
        : tmp_("TMP", dir.u8string()), temp_("TEMP", dir.u8string()) {
    }
#else
        : runtime_("XDG_RUNTIME_DIR", dir.u8string()) {
    }
#endif

  private:
#ifdef _WIN32
    ScopedEnv tmp_, temp_;
#else
    ScopedEnv runtime_;
#endif
};

}  // namespace brenvald::testing
