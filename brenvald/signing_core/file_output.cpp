/*
 * Writes output files from a producer that delivers its octets in pieces, and turns the system's
 * errors into Error. write_signed_document() passes such a producer to write_file_atomically(), so
 * the XML is never assembled here as one string. fill_and_close() runs a producer against an open
 * file, which it closes on every path, calling `discard` on failure.
 */
#include "signing_core/file_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "signing_core/file_output_detail.h"
#include "signing_core/signed_format.h"

namespace fs = std::filesystem;

namespace brenvald {

namespace file_output_detail {

namespace {
bool is_temporary_name(const std::string& name) {
    return name.size() > kSuffixLength &&
           name.compare(name.size() - kSuffixLength, kSuffixLength, kTempSuffix) == 0;
}
}  // namespace

Error os_error(const std::string& what, int err) {
    const bool full = err == ENOSPC
#ifdef EDQUOT
                      || err == EDQUOT
#endif
        ;
    return Error(full ? ErrorCode::DiskFull : ErrorCode::OutputUnwritable,
                 std::string(std::strerror(err)) + ": '" + what + "'");
}

void remove_abandoned_temporaries(const fs::path& dir) {
    static std::mutex mutex;
    static std::set<fs::path> done;
    {
        // The lock guards only the set, not the sweep. Each folder is swept once per process, and
        // a second caller returns at once, perhaps before the first has finished.
        std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(fs::absolute(dir)).second) return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_temporary_name(it->path().filename().u8string())) remove_if_abandoned(it->path());
    }
}

void fill_and_close(std::FILE* f, const std::string& path,
                    const std::function<void(const OctetSink&)>& produce,
                    const std::function<void()>& discard) {
    // Kept aside because fclose() and discard() may change errno. Zero means that the producer
    // itself failed, and its exception is passed on unchanged.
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
    // Buffered data may reach the system only here, so a full disk can show this late. The first
    // error is the one reported.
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

}  // namespace file_output_detail

void write_signed_document(xmlDoc* doc, const std::string& path) {
    xmlNode* root = xmlDocGetRootElement(doc);
    write_file_atomically(path, [root](const OctetSink& sink) {
        // Only the declaration and the root element are written; nodes beside the root are left
        // out.
        sink(kXmlDeclaration, std::strlen(kXmlDeclaration));
        serialize_element(root, sink);
    });
}

}  // namespace brenvald
