// Writing an output off Windows: a locked temporary beside it, renamed over it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "brenvald/common/files.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/file_output_detail.h"
#include "brenvald/common/interrupt_cleanup.h"

namespace fs = std::filesystem;

namespace brenvald {

using namespace file_output_detail;

namespace {

bool same_file(int fd, const fs::path& path) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void file_output_detail::remove_if_abandoned(const fs::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // A writer holds its lock until its temporary has its final name.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, file))
        unlink(file.c_str());
    close(fd);
}

namespace {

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

// The permission bits of the file being replaced, else the usual ones; never
// those of what a link at that name points to.
mode_t output_mode(const fs::path& target) {
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Pending file_output_detail::write_temporary(const std::string& path,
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
    Pending p;
    p.path = path;
    p.temp = templ;
    p.target = target;
    p.removed_on_interrupt = std::make_unique<RemovedOnInterrupt>(p.temp);
    fchmod(fd, output_mode(target));
    p.lock_fd = dup(fd);  // keeps the lock past fclose, and serves the flush
    FILE* f = fdopen(fd, "wb");
    if (!f || p.lock_fd < 0) {
        int err = errno;
        if (f)
            std::fclose(f);
        else
            close(fd);
        if (p.lock_fd >= 0) close(p.lock_fd);
        unlink(templ.c_str());
        throw os_error(path, err);
    }
    fill_and_close(f, path, produce, [&p] {
        unlink(p.temp.c_str());
        close(p.lock_fd);
    });
    return p;
}

void file_output_detail::append_to_temporary(Pending& p,
                                             const std::function<void(const OctetSink&)>& produce) {
    // The lock's descriptor is the temporary's own, at its end.
    const int fd = p.lock_fd >= 0 ? dup(p.lock_fd) : -1;
    FILE* f = fd >= 0 && lseek(fd, 0, SEEK_END) >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        const int err = errno;
        if (fd >= 0) close(fd);
        throw os_error(p.path, err);
    }
    fill_and_close(f, p.path, produce, [] {});
}

void file_output_detail::flush_temporaries(const std::vector<Pending>& pending,
                                           std::vector<std::exception_ptr>& errors) {
    if (pending.size() == 1) {
        if (fsync(pending[0].lock_fd) != 0) errors[0] = std::make_exception_ptr(os_error(pending[0].path, errno));
        return;
    }
    // Many at once: one flush of each file system they lie on, instead of one
    // commit of its journal per file.
    std::vector<dev_t> done;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        struct stat st {};
        if (fstat(pending[i].lock_fd, &st) != 0) {
            errors[i] = std::make_exception_ptr(os_error(pending[i].path, errno));
            continue;
        }
        bool seen = false;
        for (dev_t d : done) seen = seen || d == st.st_dev;
        if (seen) continue;
        if (syncfs(pending[i].lock_fd) != 0) {
            // Every file of that file system may have lost its data.
            int err = errno;
            for (std::size_t j = i; j < pending.size(); ++j) {
                struct stat other {};
                if (fstat(pending[j].lock_fd, &other) == 0 && other.st_dev == st.st_dev)
                    errors[j] = std::make_exception_ptr(os_error(pending[j].path, err));
            }
        }
        done.push_back(st.st_dev);
    }
}

void file_output_detail::put_in_place(const Pending& p) {
    // rename() replaces a link at the final name; it never writes through it.
    if (std::rename(p.temp.c_str(), p.target.c_str()) != 0) throw os_error(p.path, errno);
}

void file_output_detail::flush_folder(const fs::path& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw os_error(dir.string(), errno);
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    // Some file systems cannot flush a folder; their renames are as safe as they get.
    if (err && err != EINVAL && err != ENOTSUP) throw os_error(dir.string(), err);
}

void file_output_detail::release(Pending& p, bool remove_temporary) {
    if (remove_temporary) unlink(p.temp.c_str());
    if (p.lock_fd >= 0) close(p.lock_fd);
    p.lock_fd = -1;
    p.removed_on_interrupt.reset();
}

void check_output_writable(const std::string& path) {
    const fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    struct stat st {};
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw os_error(path, EISDIR);
    struct stat folder {};
    if (stat(dir.c_str(), &folder) != 0) throw os_error(path, errno);
    // In a sticky folder (/tmp) only the owners may replace another's file.
    if (exists && (folder.st_mode & S_ISVTX) && st.st_uid != geteuid() &&
        folder.st_uid != geteuid())
        throw os_error(path, EPERM);
    // The write's first step is a new file in the folder: the effective
    // user's right to make one there (permissions, ACLs, a read-only mount),
    // asked without making one, since a batch of thousands would pay twice.
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw os_error(path, errno);
}

}  // namespace brenvald
