// The remote configuration's local date-times: reading, writing, and whole
// days between two moments.

#include <gtest/gtest.h>

#include <stdexcept>

#include "brenvald/remote/local_datetime.h"

namespace brenvald {
namespace {

// Labels each value as UTC, so the machine's time zone and daylight saving cannot shift an
// expected result.
QDateTime naive(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Missing time parts count as zero, and the fraction is read as a decimal: ".5" is 500 ms, not 5.
TEST(RemoteDates, ParseTable) {
    struct Case {
        const char* text;
        QDateTime expected;
    } cases[] = {
        {"2026-06-20", naive(2026, 6, 20)},
        {"2026-06-20T08:30", naive(2026, 6, 20, 8, 30)},
        {"2026-06-20T08:30:15", naive(2026, 6, 20, 8, 30, 15)},
        {"2026-06-20T08:30:15.250000", naive(2026, 6, 20, 8, 30, 15, 250)},
        {"2026-06-20T08:30:15.5", naive(2026, 6, 20, 8, 30, 15, 500)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_local_datetime(c.text), c.expected) << c.text;
    // A zone suffix is refused, even "Z", and an impossible date such as 30 February must throw
    // instead of rolling into March.
    for (const char* bad :
         {"2026-06-20T08:30:15Z", "2026-06-20T08:30:15+02:00", "2026-06-20T08:30:15-0500", "soon",
          "2026-13-01", "2026-02-30", "2026-06-20 08:30", "2026-06-20T25:00", ""})
        EXPECT_THROW(parse_local_datetime(bad), std::runtime_error) << bad;
}

TEST(RemoteDates, FormatWritesMicrosecondsOnlyWhenNotZero) {
    EXPECT_EQ(format_local_datetime(naive(2026, 1, 2, 3, 4, 5)), "2026-01-02T03:04:05");
    // 7 ms is padded to six digits, giving ".007000".
    EXPECT_EQ(format_local_datetime(naive(2026, 1, 2, 3, 4, 5, 7)), "2026-01-02T03:04:05.007000");
}

TEST(RemoteDates, WholeDaysAreRoundedDown) {
    // Starting at noon tells elapsed days from calendar days: 6 days 23 hours ends on the 22nd,
    // seven dates later, yet counts as 6.
    const QDateTime now = naive(2026, 6, 15, 12);
    struct Case {
        qint64 seconds;
        std::int64_t days;
    } cases[] = {
        {6 * 86400 + 23 * 3600, 6},
        {7 * 86400, 7},
        {3600, 0},
        {0, 0},
        {-1, -1},
        {-3600, -1},
        {-86400, -1},
        {-25 * 3600, -2},
    };
    // Negative spans round away from zero: -25 hours is about -1.04 days and gives -2, where plain
    // integer division would give -1.
    for (const auto& c : cases)
        EXPECT_EQ(whole_days_between(now, now.addSecs(c.seconds)), c.days) << c.seconds;
}

}  // namespace
}  // namespace brenvald
