#pragma once
// Files named by UTF-8 paths. On Windows the narrow C library would read a
// path in the ANSI code page, so paths go through the wide functions there.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brenvald {

// Receives output in pieces.
using OctetSink = std::function<void(const char* data, std::size_t size)>;

// The path for a UTF-8 string.
std::filesystem::path utf8_path(const std::string& path);

// An environment variable in UTF-8; empty when it is unset. On Windows it is
// read wide: the narrow copy is in the ANSI code page, which loses Hebrew.
std::string env_utf8(const char* name);

// fopen for a UTF-8 path.
std::FILE* open_file(const std::string& path, const char* mode);

// Opens `path` for reading when it is a regular file, links followed. Anything
// else is refused at once without waiting on it: a FIFO would wait for a
// writer, a device may never end, a folder has no content. Null on failure,
// with errno set and `error` (when given) saying why: "Not a regular file:
// {path}", or the system's message followed by ": '{path}'".
std::FILE* open_regular_file(const std::string& path, std::string* error = nullptr);

// Reads the whole regular file into `out`, straight into a buffer of the
// file's size. False, with errno and `error` as above, when it cannot be
// opened or read.
bool read_whole_file(const std::string& path, std::string& out, std::string* error = nullptr);
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out,
                     std::string* error = nullptr);
// The same for a file already open (from its start, wherever it stands);
// `path` only names it in `error`.
bool read_whole_open_file(std::FILE* f, const std::string& path, std::vector<std::uint8_t>& out,
                          std::string* error = nullptr);

// One state of a file, told from another without reading it: which file it
// is, its size, the time of its content and the time anything about it last
// changed, which no one sets back by hand. Equal stamps: the same octets.
struct FileStamp {
    std::uint64_t volume = 0, file = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // in the platform's units
    bool operator==(const FileStamp& o) const {
        return volume == o.volume && file == o.file && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};
// Of the open file `f`; of the file at `path`, links followed. Nothing when
// it cannot be had.
std::optional<FileStamp> file_stamp(std::FILE* f);
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace brenvald
