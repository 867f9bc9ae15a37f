// Dotted versions as the remote configuration service writes them.

#include <gtest/gtest.h>

#include <stdexcept>

#include "brenvald/remote/version_rules.h"

namespace brenvald {
namespace {

// Pieces compare as numbers, not text, so "1.10" beats "1.9" because 10 > 9. Missing trailing
// pieces count as zero, and the 30-digit pair, too big for 64 bits, must still differ by its last
// digit.
TEST(RemoteVersions, CompareTable) {
    struct Case {
        const char* a;
        const char* b;
        // Matched exactly: another positive number in place of 1 fails.
        int expected;
    } cases[] = {
        {"1.0", "1.0.0", 0},
        {"1.0.0", "1.0", 0},
        {"1.10", "1.9", 1},
        {"2", "1.9.9", 1},
        {"1.0.0", "1.0.1", -1},
        {"01.2", "1.2", 0},
        {"1.0.0.1", "1.0", 1},
        {"0.9", "1", -1},
        {"10.0", "9.99", 1},
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// Signs and spaces, which std::stoi would accept, must throw too.
TEST(RemoteVersions, UnreadablePiecesFail) {
    for (const char* bad : {"", "1..0", "1.a", "1.0-beta", ".1", "1.", " 1", "-1", "+1"})
        EXPECT_THROW(compare_versions(bad, "1.0"), std::runtime_error) << "'" << bad << "'";
}

}  // namespace
}  // namespace brenvald
