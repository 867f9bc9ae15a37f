// What a user sees on the desktop, as Windows knows it, for tests that drive a
// program with pages: `window_list_win OUT` writes to OUT, in UTF-8, one line
// per visible top-level window, the top of the Z order first:
//   PROGRAM<TAB>TOPMOST<TAB>CLASS<TAB>TITLE<TAB>TEXT
// PROGRAM is the file name of the window's process, TOPMOST 1 for a window
// kept above the others, TEXT the texts of its static controls (a message
// box's question), joined by " | ", line breaks as spaces.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return out;
}

std::wstring window_text(HWND window) {
    wchar_t buffer[2048];
    const int n = GetWindowTextW(window, buffer, 2048);
    return std::wstring(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::wstring class_name(HWND window) {
    wchar_t buffer[256];
    const int n = GetClassNameW(window, buffer, 256);
    return std::wstring(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::wstring program_of(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return L"?";
    wchar_t path[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    std::wstring name = L"?";
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        name.assign(path, size);
        const std::size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) name.erase(0, slash + 1);
    }
    CloseHandle(process);
    return name;
}

BOOL CALLBACK add_static_text(HWND child, LPARAM texts) {
    auto& out = *reinterpret_cast<std::wstring*>(texts);
    if (_wcsicmp(class_name(child).c_str(), L"Static") == 0 && IsWindowVisible(child)) {
        const std::wstring text = window_text(child);
        if (!text.empty()) out += (out.empty() ? L"" : L" | ") + text;
    }
    return TRUE;
}

BOOL CALLBACK list_window(HWND window, LPARAM file) {
    if (!IsWindowVisible(window)) return TRUE;
    std::wstring texts;
    EnumChildWindows(window, add_static_text, reinterpret_cast<LPARAM>(&texts));
    const bool topmost = (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    std::fprintf(reinterpret_cast<FILE*>(file), "%s\t%d\t%s\t%s\t%s\n", utf8(program_of(window)).c_str(),
                 topmost ? 1 : 0, utf8(class_name(window)).c_str(), utf8(window_text(window)).c_str(),
                 utf8(texts).c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_list_win OUT\n");
        return 2;
    }
    FILE* file = _wfopen(argv[1], L"wb");
    if (!file) return 1;
    // EnumWindows goes down the Z order, from the top.
    EnumWindows(list_window, reinterpret_cast<LPARAM>(file));
    return std::fclose(file) == 0 ? 0 : 1;
}
