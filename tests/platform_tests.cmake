brenvald_test(test_standin SOURCES test_standin.cpp LIBS brenvald_platform)
# Runs the built stand-in on scripts made by the engine's own generator.
brenvald_test(test_standin_run SOURCES test_standin_run.cpp LIBS brenvald_platform brenvald_core)
add_dependencies(test_standin_run powershell_standin)
