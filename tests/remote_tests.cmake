# The remote configuration client and its notices; the client's tests talk to
# tests/remote_config_server.py on 127.0.0.1.
find_package(Qt5 COMPONENTS Test REQUIRED)
brenvald_test(test_remote_config SOURCES test_remote_config.cpp LIBS brenvald_remote Qt5::Test)
brenvald_test(test_notifications SOURCES test_notifications.cpp LIBS brenvald_remote Qt5::Test)
foreach(t test_remote_config test_notifications)
    target_compile_definitions(${t} PRIVATE BRENVALD_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
endforeach()

# Not a test: renders each notice into a PNG (scripts/screenshots_notices.sh).
add_executable(brenvald-notice-screenshots notice_screenshots.cpp)
target_link_libraries(brenvald-notice-screenshots PRIVATE brenvald_remote)
