#pragma once
// Calendar time of a moment, on every platform: the C library's thread-safe
// forms differ in name and argument order between Windows and POSIX.

#include <ctime>

namespace brenvald {

inline std::tm local_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

inline std::tm utc_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return tm;
}

}  // namespace brenvald
