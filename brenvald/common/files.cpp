/*
 * Opens, reads and identifies files named by UTF-8 strings, going through wide paths on Windows.
 * The readers that take a path share one route: open_regular_file screens the name and yields a
 * stream, read_open_into drains it into the buffer, and a unique_ptr closes it. Failures there
 * pass through refuse, which fills the caller's message and errno together. A stamp by path opens
 * the file the same way, then describes the open stream rather than the name.
 */
#include "brenvald/common/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace brenvald {

std::filesystem::path utf8_path(const std::string& path) {
#ifdef _WIN32
    return std::filesystem::u8path(path);
#else
    return std::filesystem::path(path);
#endif
}

std::string env_utf8(const char* name) {
#ifdef _WIN32
    // The name is widened one char at a time, so it has to be ASCII; the value may hold any text.
    const wchar_t* v = _wgetenv(std::wstring(name, name + std::strlen(name)).c_str());
    return v ? std::filesystem::path(v).u8string() : std::string();
#else
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
#endif
}

std::FILE* open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(utf8_path(path).c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

namespace {

std::FILE* refuse(const std::string& path, std::string* error, int err, bool not_regular) {
    if (error)
        *error = not_regular ? "Not a regular file: " + path
                             : std::string(std::strerror(err)) + ": '" + path + "'";
    // Set last, because building the message may itself change errno.
    errno = err;
    return nullptr;
}

}  // namespace

std::FILE* open_regular_file(const std::string& path, std::string* error) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(utf8_path(path).c_str());
    // A missing name is let through here, so that _wfopen fails on it and supplies the errno.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse(path, error, EISDIR, true);
    std::FILE* f = _wfopen(utf8_path(path).c_str(), L"rb");
    if (!f) return refuse(path, error, errno, false);
    // Devices (CON, NUL, COM1) and pipes open like files.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (GetFileType(h) != FILE_TYPE_DISK) {
        std::fclose(f);
        return refuse(path, error, EINVAL, true);
    }
    return f;
#else
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return refuse(path, error, errno, false);
    if (!S_ISREG(st.st_mode))
        return refuse(path, error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, true);
    // Not blocking, should the name have been swapped for a FIFO meanwhile.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse(path, error, errno, false);
    // Checked again on the descriptor, because the name may lead to another file since the stat.
    // Until fdopen succeeds, nothing else owns the descriptor, so each failure has to close it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(path, error, EINVAL, true);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        int err = errno;
        close(fd);
        return refuse(path, error, err, false);
    }
    return f;
#endif
}

namespace {

template <class Buffer>
bool read_open_into(std::FILE* f, const std::string& path, Buffer& data, std::string* error) {
    data.clear();
    // This also clears the stream's error indicator, so the ferror check below speaks of this read
    // alone.
    std::rewind(f);
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(_fileno(f), &st) == 0 && st.st_size > 0)
        data.resize(static_cast<std::size_t>(st.st_size));
#else
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0)
        data.resize(static_cast<std::size_t>(st.st_size));
#endif
    // The size is only a hint. If it says 1000 and 600 octets arrive, the buffer shrinks to 600;
    // if the file has grown to 1500, the loop below appends the other 500. With a size of 0 the
    // loop does all the reading.
    std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f);
    data.resize(got);
    // A file that grows while it is read is still read to its end.
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    if (std::ferror(f)) {
        int err = errno ? errno : EIO;
        refuse(path, error, err, false);
        return false;
    }
    return true;
}

template <class Buffer>
bool read_into(const std::string& path, Buffer& data, std::string* error) {
    // When the open fails, `data` keeps its old content; when a later read fails, it holds what
    // had arrived.
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path, error), &std::fclose);
    return f && read_open_into(f.get(), path, data, error);
}

}  // namespace

bool read_whole_file(const std::string& path, std::string& out, std::string* error) {
    return read_into(path, out, error);
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out, std::string* error) {
    return read_into(path, out, error);
}

// The stream is not closed here; it stays with the caller, at a new position.
bool read_whole_open_file(std::FILE* f, const std::string& path, std::vector<std::uint8_t>& out,
                          std::string* error) {
    return read_open_into(f, path, out, error);
}

std::optional<FileStamp> file_stamp(std::FILE* f) {
    if (!f) return std::nullopt;
    FileStamp s;
#ifdef _WIN32
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // Two queries, since the first gives no change time and the second no volume, index or size.
    if (!GetFileInformationByHandle(h, &info) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    s.volume = info.dwVolumeSerialNumber;
    s.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.modified = basic.LastWriteTime.QuadPart;
    s.changed = basic.ChangeTime.QuadPart;
#else
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) return std::nullopt;
    s.volume = static_cast<std::uint64_t>(st.st_dev);
    s.file = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    s.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
    return s;
}

// The file is really opened, so this needs read permission and gives nothing for a folder or a
// device.
std::optional<FileStamp> file_stamp(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_regular_file(path), &std::fclose);
    return f ? file_stamp(f.get()) : std::nullopt;
}

}  // namespace brenvald
