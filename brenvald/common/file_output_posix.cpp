// Writing an output off Windows: a locked temporary beside it, renamed over it.

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// `n` letters and digits from the system's random source, as mkstemp's.
std::string random_letters(std::size_t n) {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char octets[16];
    if (n > sizeof octets || getrandom(octets, n, 0) != static_cast<ssize_t>(n)) {
        // Unpredictability is not needed here, only names unlikely to clash.
        static std::atomic<unsigned long> counter{0};
        unsigned long v = counter.fetch_add(1) ^ (static_cast<unsigned long>(getpid()) << 20);
        for (std::size_t i = 0; i < n && i < sizeof octets; ++i, v /= 62) octets[i] = v % 62;
    }
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += kLetters[octets[i] % 62];
    return out;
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
        templ = (dir / ("." + stem + "." + random_letters(6) + kTempSuffix)).string();
        // Noted before it exists, so that however this run is killed the next
        // one knows of it.
        note_temporary(templ);
        fd = open(templ.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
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

void file_output_detail::flush_temporary(const Pending& p) {
    if (fdatasync(p.lock_fd) != 0) throw os_error(p.path, errno);
}

namespace {

// link() then unlink(): where the file system has no renameat2 flags. The
// link fails when the name is taken.
bool link_into_place(const Pending& p, int& err) {
    if (link(p.temp.c_str(), p.target.c_str()) == 0) {
        unlink(p.temp.c_str());
        return true;
    }
    err = errno;
    return false;
}

// Where there are no hard links either (FAT): the name claimed with an empty
// file of our own, then replaced by the rename.
bool claim_then_rename(const Pending& p, int& err) {
    int fd = open(p.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errno;
        return false;
    }
    close(fd);
    if (std::rename(p.temp.c_str(), p.target.c_str()) == 0) return true;
    err = errno;
    unlink(p.target.c_str());
    return false;
}

}  // namespace

void file_output_detail::put_in_place(const Pending& p) {
    if (p.existing == ExistingOutput::Replace) {
        // rename() replaces a link at the final name; it never writes through it.
        if (std::rename(p.temp.c_str(), p.target.c_str()) != 0) throw os_error(p.path, errno);
        return;
    }
    int err = 0;
    if (renameat2(AT_FDCWD, p.temp.c_str(), AT_FDCWD, p.target.c_str(), RENAME_NOREPLACE) == 0)
        return;
    err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        if (link_into_place(p, err)) return;
        if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV || err == EMLINK) {
            if (claim_then_rename(p, err)) return;
        }
    }
    if (err == EEXIST)
        throw Error(ErrorCode::OutputExists,
                    "'" + p.path + "' appeared while it was being written; it was kept");
    throw os_error(p.path, err);
}

FolderHandle file_output_detail::open_folder(const fs::path& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw os_error(dir.string(), errno);
    return fd;
}

void file_output_detail::flush_folder(FolderHandle folder, const fs::path& dir) {
    int err = fsync(static_cast<int>(folder)) == 0 ? 0 : errno;
    // Some file systems cannot flush a folder; their renames are as safe as they get.
    if (err && err != EINVAL && err != ENOTSUP) throw os_error(dir.string(), err);
}

void file_output_detail::close_folder(FolderHandle folder) { close(static_cast<int>(folder)); }

RecordHandle file_output_detail::create_record(const fs::path& dir, fs::path& path) {
    while (true) {
        std::string templ = (dir / (std::string(kRecordPrefix) + "XXXXXX")).string();
        int fd = mkostemp(templ.data(), O_APPEND | O_CLOEXEC);
        if (fd < 0) throw os_error(templ, errno);
        // A run that clears killed runs' records may take a fresh one for
        // abandoned before it is locked: it is then made again.
        if (flock(fd, LOCK_EX) == 0 && same_file(fd, templ)) {
            path = templ;
            return fd;
        }
        close(fd);
    }
}

void file_output_detail::append_to_record(RecordHandle record, const std::string& entry) {
    // O_APPEND and one write per entry: what a kill leaves is whole entries.
    if (write(static_cast<int>(record), entry.data(), entry.size()) !=
        static_cast<ssize_t>(entry.size()))
        throw os_error("the record of temporary outputs", errno ? errno : EIO);
}

void file_output_detail::close_record(RecordHandle record, const fs::path& path) {
    // Removed while still held, so that no other run reads it as abandoned.
    unlink(path.c_str());
    close(static_cast<int>(record));
}

bool file_output_detail::read_abandoned_record(const fs::path& record, std::string& content) {
    int fd = open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool abandoned = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                     flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, record);
    if (abandoned) {
        char buffer[8192];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return abandoned;
}

std::size_t most_waiting_outputs() {
    struct rlimit limit {};
    std::size_t most = 64;
    // Two batches may hold theirs at once: a quarter of the limit in all,
    // since the run holds descriptors of its own besides.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        most = std::min<std::size_t>(most, static_cast<std::size_t>(limit.rlim_cur) / 8);
    return std::max<std::size_t>(most, 1);
}

void file_output_detail::release(Pending& p, bool remove_temporary) {
    if (remove_temporary) unlink(p.temp.c_str());
    if (p.lock_fd >= 0) close(p.lock_fd);
    p.lock_fd = -1;
    p.removed_on_interrupt.reset();
}

bool output_name_fits(const std::string& path) {
    const fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    return target.filename().string().size() <= name_max(dir);
}

void check_output_writable(const std::string& path) {
    const fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    if (!output_name_fits(path)) throw os_error(path, ENAMETOOLONG);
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
