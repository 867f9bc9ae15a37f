#include "signing_core/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "signing_core/error.h"
#include "signing_core/interrupt_cleanup.h"
#include "signing_core/signed_format.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brenvald {

namespace {

// Every temporary output ends so, and nothing else of a user's does: the
// next run may remove those that no live process holds.
constexpr const char* kTempSuffix = ".brenvald-tmp";
constexpr std::size_t kSuffixLength = 13;

Error os_error(const std::string& what, int err) {
    const bool full = err == ENOSPC
#ifdef EDQUOT
                      || err == EDQUOT
#endif
        ;
    return Error(full ? ErrorCode::DiskFull : ErrorCode::OutputUnwritable,
                 std::string(std::strerror(err)) + ": '" + what + "'");
}

bool is_temporary_name(const std::string& name) {
    return name.size() > kSuffixLength &&
           name.compare(name.size() - kSuffixLength, kSuffixLength, kTempSuffix) == 0;
}

// A temporary of ours that a killed run left: removed when no process holds it.
void remove_if_abandoned(const fs::path& file);

// Once per folder and process: what earlier runs that were killed left.
void remove_abandoned_temporaries(const fs::path& dir) {
    static std::mutex mutex;
    static std::set<fs::path> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(fs::absolute(dir)).second) return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_temporary_name(it->path().filename().u8string())) remove_if_abandoned(it->path());
    }
}

// Writes what `produce` gives into the temporary `f` and closes it. On any
// failure `discard` removes the temporary and the error is raised.
void fill_and_close(std::FILE* f, const std::string& path,
                    const std::function<void(const OctetSink&)>& produce,
                    const std::function<void()>& discard) {
    int write_errno = 0;
    try {
        produce([&](const char* data, std::size_t size) {
            if (std::fwrite(data, 1, size, f) != size) {
                write_errno = errno;
                throw std::runtime_error("write failed");
            }
        });
    } catch (...) {
        std::fclose(f);
        discard();
        if (write_errno) throw os_error(path, write_errno);
        throw;
    }
    bool ok = std::fflush(f) == 0;
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        discard();
        throw os_error(path, err);
    }
}

}  // namespace

#ifdef _WIN32

namespace {

void remove_if_abandoned(const fs::path& file) {
    // A live writer has it open without sharing deletion: this then fails.
    DeleteFileW(file.c_str());
}

// The output's name cut so that the temporary's stays within 255 characters.
std::wstring temporary_name(const fs::path& target, unsigned long pid, int attempt) {
    std::wstring stem = target.filename().wstring();
    const std::size_t room = 255 - (1 + 10 + 1 + 2 + kSuffixLength);
    if (stem.size() > room) {
        std::size_t cut = room;
        if (cut > 0 && stem[cut - 1] >= 0xD800 && stem[cut - 1] <= 0xDBFF) --cut;
        stem.resize(cut);
    }
    return stem + L"." + std::to_wstring(pid) + L"-" + std::to_wstring(attempt) +
           fs::path(kTempSuffix).wstring();
}

}  // namespace

void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce) {
    fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    remove_abandoned_temporaries(dir);
    fs::path temp;
    FILE* f = nullptr;
    for (int attempt = 0; attempt < 100 && !f; ++attempt) {
        temp = dir / temporary_name(target, GetCurrentProcessId(), attempt);
        f = _wfopen(temp.c_str(), L"wbx");
    }
    if (!f) throw os_error(path, errno);
    auto discard = [&]() {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    fill_and_close(f, path, produce, discard);
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        discard();
        throw Error(ErrorCode::OutputUnwritable, "Cannot replace '" + path + "'");
    }
}

#else

namespace {

bool same_file(int fd, const fs::path& path) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void remove_if_abandoned(const fs::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // A writer holds its lock until its temporary has its final name.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, file))
        unlink(file.c_str());
    close(fd);
}

// The longest name that `dir` takes.
std::size_t name_max(const fs::path& dir) {
    long n = pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// `name` cut to at most `n` octets, not inside a UTF-8 sequence.
std::string utf8_prefix(const std::string& name, std::size_t n) {
    if (name.size() <= n) return name;
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// The permission bits of the file being replaced, else the usual ones.
mode_t output_mode(const fs::path& target) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce) {
    fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    remove_abandoned_temporaries(dir);

    // "." + stem + ".XXXXXX" + suffix, within the folder's name limit even
    // when the output's name is as long as that limit allows.
    const std::size_t overhead = 1 + 7 + kSuffixLength;
    const std::size_t limit = name_max(dir);
    const std::string stem =
        utf8_prefix(target.filename().string(), limit > overhead ? limit - overhead : 1);
    std::string templ;
    int fd = -1;
    while (fd < 0) {
        templ = (dir / ("." + stem + ".XXXXXX" + kTempSuffix)).string();
        fd = mkstemps(templ.data(), static_cast<int>(kSuffixLength));
        if (fd < 0) throw os_error(path, errno);
        // Held until the file has its final name, so that no other run takes
        // it for abandoned; one that did so just before gets a fresh name.
        if (flock(fd, LOCK_EX) != 0 || !same_file(fd, templ)) {
            close(fd);
            fd = -1;
        }
    }
    fs::path temp(templ);
    RemovedOnInterrupt removed_on_interrupt(temp);
    fchmod(fd, output_mode(target));
    int lock_fd = dup(fd);  // keeps the lock past fclose
    FILE* f = fdopen(fd, "wb");
    if (!f || lock_fd < 0) {
        int err = errno;
        if (f)
            std::fclose(f);
        else
            close(fd);
        if (lock_fd >= 0) close(lock_fd);
        unlink(templ.c_str());
        throw os_error(path, err);
    }
    auto discard = [&]() {
        unlink(templ.c_str());
        close(lock_fd);
    };
    fill_and_close(f, path, produce, discard);
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        discard();
        throw os_error(path, err);
    }
    close(lock_fd);
}

#endif

void write_signed_document(xmlDoc* doc, const std::string& path) {
    xmlNode* root = xmlDocGetRootElement(doc);
    write_file_atomically(path, [root](const OctetSink& sink) {
        sink(kXmlDeclaration, std::strlen(kXmlDeclaration));
        serialize_element(root, sink);
    });
}

}  // namespace brenvald
