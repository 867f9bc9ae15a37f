// Writing an output on Windows: a temporary beside it, moved over it.

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/files.h"
#include "signing_core/file_output.h"
#include "signing_core/file_output_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

using namespace file_output_detail;

// The call's result is dropped, so a file that cannot be deleted stays where it is and no error is
// raised.
void file_output_detail::remove_if_abandoned(const fs::path& file) {
    // A live writer has it open without sharing deletion: this then fails.
    DeleteFileW(file.c_str());
}

namespace {

// The output's name cut so that the temporary's stays within 255 characters.
std::wstring temporary_name(const fs::path& target, unsigned long pid, int attempt) {
    std::wstring stem = target.filename().wstring();
    // What follows the stem takes at most 27 characters: a dot, ten digits for the largest process
    // id (4294967295), a dash, two digits for attempts 0 to 99, and the 13 of the suffix. That
    // leaves 228 for the stem, so a 250-character name is cut to 228 and the result is at most 255
    // long.
    const std::size_t room = 255 - (1 + 10 + 1 + 2 + kSuffixLength);
    if (stem.size() > room) {
        std::size_t cut = room;
        // A cut just after a high surrogate would part it from its low half and leave invalid
        // UTF-16 in the name, so the cut moves back by one.
        if (cut > 0 && stem[cut - 1] >= 0xD800 && stem[cut - 1] <= 0xDBFF) --cut;
        stem.resize(cut);
    }
    return stem + L"." + std::to_wstring(pid) + L"-" + std::to_wstring(attempt) +
           fs::path(kTempSuffix).wstring();
}

// Windows' own text for an error, with its number.
std::string windows_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // since no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // System messages end in a line break, which would otherwise split the text from the error
    // number appended below.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    std::string utf8;
    if (!text.empty()) {
        // The first call only measures and the second converts. The length is passed explicitly,
        // so no terminating null is counted or written.
        int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                utf8.data(), size, nullptr, nullptr);
    }
    return (utf8.empty() ? std::string("Windows error") : utf8) + " (error " +
           std::to_string(code) + ")";
}

Error replace_error(const std::string& path, DWORD code) {
    const bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
    return Error(full ? ErrorCode::DiskFull : ErrorCode::OutputUnwritable,
                 "Cannot replace '" + path + "': " + windows_error_text(code));
}

}  // namespace

void check_output_writable(const std::string& path) {
    const fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // When the attributes cannot be read, usually because there is no such file yet, the checks on
    // the file are skipped and the probe below decides alone.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw replace_error(path, ERROR_DIRECTORY);
        // MoveFileExW does not replace a read-only file, so the refusal it would give later is
        // raised here.
        if (attributes & FILE_ATTRIBUTE_READONLY) throw replace_error(path, ERROR_ACCESS_DENIED);
        // Opened for deletion as the move will: a program that holds the file
        // without sharing deletion (a PDF viewer, say) makes this fail now.
        HANDLE h = CreateFileW(target.c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw replace_error(path, GetLastError());
        CloseHandle(h);
    }
    const fs::path probe =
        dir / (L"." + std::to_wstring(GetCurrentProcessId()) + L".probe" +
               fs::path(kTempSuffix).wstring());
    // CREATE_NEW never touches a file already there, and DELETE_ON_CLOSE makes the CloseHandle
    // below remove the probe.
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS) throw replace_error(path, code);
        return;  // one of ours is there: the folder takes files
    }
    CloseHandle(h);
}

void write_file_atomically(const std::string& path,
                           const std::function<void(const OctetSink&)>& produce) {
    fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    remove_abandoned_temporaries(dir);
    fs::path temp;
    FILE* f = nullptr;
    for (int attempt = 0; attempt < 100 && !f; ++attempt) {
        // The temporary lies in the output's own folder, because MoveFileExW without
        // MOVEFILE_COPY_ALLOWED cannot move a file to another volume.
        temp = dir / temporary_name(target, GetCurrentProcessId(), attempt);
        // The "x" mode fails when the name exists, so the next attempt number is tried instead of
        // overwriting a file.
        f = _wfopen(temp.c_str(), L"wbx");
    }
    if (!f) throw os_error(path, errno);
    auto discard = [&]() {
        std::error_code ec;
        fs::remove(temp, ec);
    };
    // This closes the file before the move and, on failure, has already called discard when it
    // throws, so no cleanup is needed around it.
    fill_and_close(f, path, produce, discard);
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Read before discard, whose own system calls may replace the last error.
        const DWORD code = GetLastError();
        discard();
        throw replace_error(path, code);
    }
}

}  // namespace brenvald
