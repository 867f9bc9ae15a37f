# Certificate selection and lookup through the stand-in's scripts.
brenvald_test(test_selector SOURCES test_selector.cpp LIBS brenvald_core brenvald_platform)
add_dependencies(test_selector powershell_standin)
# The stand-in's chooser window, offscreen.
brenvald_test(test_cert_chooser SOURCES test_cert_chooser.cpp LIBS brenvald_standin_chooser)
