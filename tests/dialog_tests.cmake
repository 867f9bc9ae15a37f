# The verification result dialog and the three information dialogs, built and
# read offscreen; nothing is answered by a person.
find_package(Qt5 COMPONENTS Widgets Test REQUIRED)

brenvald_test(test_dialogs SOURCES test_dialogs.cpp LIBS brenvald_gui Qt5::Test)
# The shared desktop test support also brings the test certificate store.
target_link_libraries(test_dialogs PRIVATE brenvald_platform)

# Pictures of the dialogs for scripts/screenshots_dialogs.sh.
add_executable(dialog_screenshots dialog_screenshots.cpp)
target_link_libraries(dialog_screenshots PRIVATE brenvald_gui)

# They include the engine's logging.h beside Qt's headers (see signing_gui).
foreach(t test_dialogs dialog_screenshots)
    target_compile_definitions(${t} PRIVATE QT_NO_KEYWORDS)
endforeach()
add_test(NAME DialogScreenshots.EveryPictureIsWritten
    COMMAND dialog_screenshots ${CMAKE_CURRENT_BINARY_DIR}/screenshots/dialogs)
set_tests_properties(DialogScreenshots.EveryPictureIsWritten PROPERTIES
    TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
