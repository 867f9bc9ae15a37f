// Started by the Windows tests: says whether the handle value it is given
// is, in this process, a handle of the file it is named with.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[1], nullptr, 10)));
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    bool inherited = n > 0 && n < MAX_PATH * 4 && std::wcsstr(path, argv[2]) != nullptr;
    std::fputs(inherited ? "inherited\n" : "not inherited\n", stdout);
    std::fputs("stderr works\n", stderr);
    return 0;
}
