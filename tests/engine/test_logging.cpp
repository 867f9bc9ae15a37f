// The engine logger: line format, level inheritance and routing.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "brenvald/common/logging.h"
#include "tests/support/log_capture.h"

using namespace brenvald;
using namespace brenvald::testing;

TEST(Logging, ConsoleLineFormat) {
    std::FILE* f = std::tmpfile();
    ConsoleSink sink(f);
    sink.write({std::chrono::system_clock::now(), "xml_signer", LogLevel::Info,
                "Creating XML template..."});
    std::rewind(f);
    char buf[256] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    std::fclose(f);
    EXPECT_TRUE(std::regex_match(
        buf,
        std::regex(
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - xml_signer - INFO - Creating XML template\.\.\.\n)")))
        << buf;
}

// The window isolates names in its messages for display; the console line
// keeps the text as written, without them, and every other character.
TEST(Logging, ConsoleLinesLeaveOutDirectionalIsolates) {
    const std::string message = "\xD7\xA0\xD7\xA4\xD7\xAA\xD7\x97: \xE2\x81\xA8"
                                "a.pdf\xE2\x81\xA9 \xE2\x81\xA6"
                                "CN=x y\xE2\x81\xA0z\xE2\x81\xA9 \xE2\x80\x8F.";
    const std::string line =
        format_console_line({std::chrono::system_clock::now(), "xml_signer", LogLevel::Info, message});
    EXPECT_EQ(line.substr(line.find(" - INFO - ") + 10),
              "\xD7\xA0\xD7\xA4\xD7\xAA\xD7\x97: a.pdf CN=x yz \xE2\x80\x8F.");
}

TEST(Logging, EngineLoggerInheritsInfoAndOnlyItsOwnLevelDecides) {
    Logger& engine = setup_logging();
    EXPECT_EQ(&engine, &engine_logger());
    EXPECT_EQ(engine.level(), LogLevel::NotSet);
    EXPECT_EQ(engine.effective_level(), LogLevel::Info);
    EXPECT_TRUE(root_logger().has_sinks());

    LogCapture engine_records;
    LogCapture general(root_logger());
    engine.debug("hidden");
    EXPECT_TRUE(engine_records.empty());

    engine.set_level(LogLevel::Debug);
    engine.debug("shown");
    EXPECT_TRUE(engine_records.contains(LogLevel::Debug, "shown"));
    // The record also reaches the general log's sinks, whose own level is INFO.
    EXPECT_TRUE(general.contains(LogLevel::Debug, "shown"));

    // Records of the general log never reach the engine logger's sinks.
    root_logger().error("general only");
    EXPECT_FALSE(engine_records.contains(LogLevel::Error, "general only"));
    engine.set_level(LogLevel::NotSet);
}
