brenvald_test(test_format SOURCES test_format.cpp LIBS brenvald_core)
