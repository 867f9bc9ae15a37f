# The desktop interface, offscreen, with every message box and dialog answered
# by the tests; signing goes through the PowerShell stand-in.
find_package(Qt5 COMPONENTS Widgets Test REQUIRED)

brenvald_test(test_main_window SOURCES test_main_window.cpp
    LIBS brenvald_gui brenvald_platform Qt5::Test)
target_compile_definitions(test_main_window PRIVATE BRENVALD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

brenvald_test(test_signing_worker SOURCES test_signing_worker.cpp
    LIBS brenvald_gui brenvald_platform Qt5::Test)
add_dependencies(test_signing_worker powershell_standin)

brenvald_test(test_signing_flow SOURCES test_signing_flow.cpp
    LIBS brenvald_gui brenvald_platform Qt5::Test)
add_dependencies(test_signing_flow powershell_standin)

brenvald_test(test_window_flows SOURCES test_window_flows.cpp
    LIBS brenvald_gui brenvald_platform Qt5::Test)
add_dependencies(test_window_flows powershell_standin)

# Pictures of the interface for scripts/screenshots.sh; the test only checks
# that every picture is still made.
add_executable(gui_screenshots gui_screenshots.cpp)
target_link_libraries(gui_screenshots PRIVATE brenvald_gui brenvald_platform)
add_dependencies(gui_screenshots powershell_standin)

# They include the engine's logging.h beside Qt's headers (see signing_gui).
foreach(t test_main_window test_signing_worker test_signing_flow test_window_flows
        gui_screenshots)
    target_compile_definitions(${t} PRIVATE QT_NO_KEYWORDS)
endforeach()
add_test(NAME GuiScreenshots.EveryPictureIsWritten
    COMMAND gui_screenshots ${CMAKE_CURRENT_BINARY_DIR}/screenshots)
set_tests_properties(GuiScreenshots.EveryPictureIsWritten PROPERTIES
    TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
