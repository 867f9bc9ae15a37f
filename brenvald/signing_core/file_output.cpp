#include "signing_core/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "signing_core/signed_format.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brenvald {

namespace {
std::runtime_error os_error(const std::string& what, int err) {
    return std::runtime_error(std::string(std::strerror(err)) + ": '" + what + "'");
}
}  // namespace

void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce) {
    fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
#ifdef _WIN32
    std::wstring temp_name;
    FILE* f = nullptr;
    for (int attempt = 0; attempt < 100 && !f; ++attempt) {
        temp_name =
            (dir / (target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                    L"-" + std::to_wstring(attempt) + L".tmp"))
                .wstring();
        f = _wfopen(temp_name.c_str(), L"wbx");
    }
    if (!f) throw os_error(path, errno);
    fs::path temp(temp_name);
#else
    std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(templ.data());
    if (fd < 0) throw os_error(path, errno);
    // mkstemp makes the file private; a signed document gets the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(templ.c_str());
        throw os_error(path, err);
    }
    fs::path temp(templ);
#endif
    auto discard = [&]() {
        std::error_code ec;
        fs::remove(temp, ec);
    };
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
#ifdef _WIN32
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        discard();
        throw std::runtime_error("Cannot replace '" + path + "'");
    }
#else
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        discard();
        throw os_error(path, err);
    }
#endif
}

void write_signed_document(xmlDoc* doc, const std::string& path) {
    xmlNode* root = xmlDocGetRootElement(doc);
    write_file_atomically(path, [root](const OctetSink& sink) {
        sink(kXmlDeclaration, std::strlen(kXmlDeclaration));
        serialize_element(root, sink);
    });
}

}  // namespace brenvald
