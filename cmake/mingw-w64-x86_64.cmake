# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model:
# the win32 one has no std::mutex or std::thread). Programs run under Wine
# through scripts/wine-run.sh, so ctest runs the Windows tests here too.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The libraries come from the cache that scripts/windows-deps.sh (and
# scripts/windows-qt.sh) fill: BRENVALD_WIN_CACHE, default
# ~/.cache/brenvald-win.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

# The GCC runtime and winpthread go into each program: nothing to copy beside
# it and nothing for Wine to look up. A plain static link takes only the
# objects a program uses (the whole winpthread archive would bring its own
# version resource, which the program's own must replace); Windows' system
# libraries stay imports, their import libraries being static ones.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")

if(DEFINED ENV{BRENVALD_WIN_CACHE} AND NOT "$ENV{BRENVALD_WIN_CACHE}" STREQUAL "")
    set(_cache "$ENV{BRENVALD_WIN_CACHE}")
else()
    set(_cache "$ENV{HOME}/.cache/brenvald-win")
endif()
set(BRENVALD_WIN_CACHE "${_cache}" CACHE PATH "Folder of the Windows libraries built by scripts/windows-deps.sh")

# Each script writes the install folders of the versions it built.
set(BRENVALD_WIN_PREFIXES "")
include("${BRENVALD_WIN_CACHE}/deps.cmake" OPTIONAL)
include("${BRENVALD_WIN_CACHE}/qt.cmake" OPTIONAL)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${BRENVALD_WIN_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cache's libraries are static: FindOpenSSL then adds the Windows
# libraries they need (crypt32, ws2_32).
set(OPENSSL_USE_STATIC_LIBS TRUE)

# pkg-config sees only the Windows libraries, never the host's.
set(_pc "")
foreach(_p IN LISTS BRENVALD_WIN_PREFIXES)
    list(APPEND _pc "${_p}/lib/pkgconfig" "${_p}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _pc "${_pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pc}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# A private Wine prefix per build folder: what a build puts in it (such as
# the PowerShell stand-in) stays with that build.
if(NOT BRENVALD_WINEPREFIX)
    set(BRENVALD_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
endif()
get_filename_component(_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine_run};--prefix;${BRENVALD_WINEPREFIX}")

# Setting a prefix up takes seconds, longer than gtest_discover_tests waits
# for a test program to list its tests: done once here, at configure time.
# Builds that run nothing (the libraries in the cache) turn it off.
option(BRENVALD_WINE_INIT "Set the Wine prefix up at configure time" ON)
get_property(_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(BRENVALD_WINE_INIT AND NOT _in_try_compile AND NOT EXISTS "${BRENVALD_WINEPREFIX}/.brenvald-ready")
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init RESULT_VARIABLE _wine_init)
    if(NOT _wine_init EQUAL 0)
        message(WARNING "The Wine prefix ${BRENVALD_WINEPREFIX} could not be set up: the tests will not run")
    endif()
endif()
