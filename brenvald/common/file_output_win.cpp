// Writing an output on Windows: a temporary beside it, moved over it.

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "brenvald/common/files.h"
#include "brenvald/common/file_output.h"
#include "brenvald/common/file_output_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

using namespace file_output_detail;

void file_output_detail::remove_if_abandoned(const fs::path& file) {
    // A live writer has it open without sharing deletion: this then fails.
    DeleteFileW(file.c_str());
}

namespace {

// The error Windows gives for the last call, after `what`.
Error windows_error(const std::string& what) {
    DWORD err = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = text ? fs::path(text).u8string() : "error " + std::to_string(err);
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    bool full = err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL;
    return Error(full ? ErrorCode::DiskFull : ErrorCode::OutputUnwritable, what + ": " + reason);
}

// Why `path` cannot be replaced, with Windows' number for it.
Error replace_refused(const std::string& path, DWORD code) {
    SetLastError(code);
    Error e = windows_error("Cannot replace '" + path + "'");
    return Error(e.code(), std::string(e.what()) + " (error " + std::to_string(code) + ")");
}

// A move over a file fails while any program has it open, whatever sharing
// it allows (deletion sharing included): an open that shares nothing fails
// then too, with a sharing violation.
bool held_open_elsewhere(const fs::path& target) {
    HANDLE h = CreateFileW(target.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

Error held_open(const std::string& path) {
    return Error(ErrorCode::OutputInUse,
                 "Cannot replace '" + path + "': the file is open in another program");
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

Pending file_output_detail::write_temporary(const std::string& path,
                                            const std::function<void(const OctetSink&)>& produce) {
    Pending p;
    p.path = path;
    p.target = utf8_path(path);
    fs::path dir = p.target.parent_path();
    if (dir.empty()) dir = ".";
    remove_abandoned_temporaries(dir);
    FILE* f = nullptr;
    for (int attempt = 0; attempt < 100 && !f; ++attempt) {
        p.temp = dir / temporary_name(p.target, GetCurrentProcessId(), attempt);
        note_temporary(p.temp);  // before it exists: a killed run's next one knows of it
        f = _wfopen(p.temp.c_str(), L"wbx");
    }
    if (!f) throw os_error(path, errno);
    fill_and_close(f, path, produce, [&p] {
        std::error_code ec;
        fs::remove(p.temp, ec);
    });
    return p;
}

void file_output_detail::append_to_temporary(Pending& p,
                                             const std::function<void(const OctetSink&)>& produce) {
    // Never made anew: one that another run took for abandoned meanwhile
    // fails the output rather than leaving it without its beginning.
    FILE* f = _wfopen(p.temp.c_str(), L"r+b");
    if (!f || std::fseek(f, 0, SEEK_END) != 0) {
        const int err = errno;
        if (f) std::fclose(f);
        throw os_error(p.path, err);
    }
    fill_and_close(f, p.path, produce, [] {});
}

void file_output_detail::flush_temporary(const Pending& p) {
    HANDLE h = CreateFileW(p.temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw windows_error("Cannot flush '" + p.path + "'");
    BOOL ok = FlushFileBuffers(h);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) {
        SetLastError(err);
        throw windows_error("Cannot flush '" + p.path + "'");
    }
}

void file_output_detail::put_in_place(const Pending& p) {
    // Replaces a link at the final name rather than what it points to; the
    // write-through flag returns once the new name is on the disk. Without
    // MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    const bool replace = p.existing == ExistingOutput::Replace;
    if (MoveFileExW(p.temp.c_str(), p.target.c_str(),
                    (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH))
        return;
    const DWORD err = GetLastError();
    if (!replace && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS))
        throw Error(ErrorCode::OutputExists,
                    "'" + p.path + "' appeared while it was being written; it was kept");
    if (replace && (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) &&
        held_open_elsewhere(p.target))
        throw held_open(p.path);
    SetLastError(err);
    throw windows_error("Cannot replace '" + p.path + "'");
}

FolderHandle file_output_detail::open_folder(const fs::path&) { return 0; }

void file_output_detail::flush_folder(FolderHandle, const fs::path&) {
    // MOVEFILE_WRITE_THROUGH has done it.
}

void file_output_detail::close_folder(FolderHandle) {}

RecordHandle file_output_detail::create_record(const fs::path& dir, fs::path& path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = dir / (std::string(kRecordPrefix) + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(counter.fetch_add(1)));
        // Shared for reading only: another run cannot open it whole, so it
        // never takes it for a killed run's.
        HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<RecordHandle>(h);
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    throw windows_error("Cannot create '" + path.u8string() + "'");
}

void file_output_detail::append_to_record(RecordHandle record, const std::string& entry) {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(record), entry.data(),
                   static_cast<DWORD>(entry.size()), &written, nullptr) ||
        written != entry.size())
        throw windows_error("Cannot note a temporary output");
}

void file_output_detail::close_record(RecordHandle record, const fs::path& path) {
    CloseHandle(reinterpret_cast<HANDLE>(record));
    DeleteFileW(path.c_str());
}

bool file_output_detail::read_abandoned_record(const fs::path& record, std::string& content) {
    // No sharing: this open fails while the run that writes it is alive.
    HANDLE h = CreateFileW(record.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buffer[8192];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
    CloseHandle(h);
    return true;
}

std::size_t most_waiting_outputs() {
    // Nothing is held open while an output waits here.
    return 64;
}

void file_output_detail::release(Pending& p, bool remove_temporary) {
    if (remove_temporary) {
        std::error_code ec;
        fs::remove(p.temp, ec);
    }
}

bool output_name_fits(const std::string& path) {
    return utf8_path(path).filename().wstring().size() <= 255;
}

void check_output_writable(const std::string& path) {
    const fs::path target = utf8_path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    if (!output_name_fits(path)) throw replace_refused(path, ERROR_FILENAME_EXCED_RANGE);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw replace_refused(path, ERROR_DIRECTORY);
        if (attributes & FILE_ATTRIBUTE_READONLY) throw replace_refused(path, ERROR_ACCESS_DENIED);
        // Opened for deletion sharing nothing: the move over it fails while
        // any program holds it (a PDF viewer, say), even one that shares
        // deletion, so this fails now, before the card.
        HANDLE h = CreateFileW(target.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_SHARING_VIOLATION) throw held_open(path);
            throw replace_refused(path, code);
        }
        CloseHandle(h);
    }
    // The write's first step: a new file in the folder, gone when closed.
    const fs::path probe = dir / (L"." + std::to_wstring(GetCurrentProcessId()) + L".probe" +
                                  fs::path(kTempSuffix).wstring());
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS) throw replace_refused(path, code);
        return;  // one of ours is there: the folder takes files
    }
    CloseHandle(h);
}

}  // namespace brenvald
