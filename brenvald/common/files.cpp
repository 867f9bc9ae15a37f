#include "common/files.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace brenvald {

std::filesystem::path utf8_path(const std::string& path) {
#ifdef _WIN32
    return std::filesystem::u8path(path);
#else
    return std::filesystem::path(path);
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

template <class Buffer>
bool read_into(const std::string& path, Buffer& data) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(open_file(path, "rb"), &std::fclose);
    if (!f) return false;
    // A file that grows while it is read is still read to its end.
    data.clear();
    if (std::fseek(f.get(), 0, SEEK_END) == 0) {
        long size = std::ftell(f.get());
        if (size > 0) data.resize(static_cast<std::size_t>(size));
        std::rewind(f.get());
    }
    std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f.get());
    data.resize(got);
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.insert(data.end(), buf, buf + n);
    if (std::ferror(f.get())) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

bool read_whole_file(const std::string& path, std::string& out) {
    return read_into(path, out);
}

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out) {
    return read_into(path, out);
}

}  // namespace brenvald
