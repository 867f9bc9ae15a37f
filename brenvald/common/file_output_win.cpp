// Writing an output on Windows: a temporary beside it, moved over it.

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/files.h"
#include "common/file_output.h"
#include "common/file_output_detail.h"

namespace fs = std::filesystem;

namespace brenvald {

using namespace file_output_detail;

void file_output_detail::remove_if_abandoned(const fs::path& file) {
    // A live writer has it open without sharing deletion: this then fails.
    DeleteFileW(file.c_str());
}

namespace {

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
        throw std::runtime_error("Cannot replace '" + path + "'");
    }
}

}  // namespace brenvald
