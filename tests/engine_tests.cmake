brenvald_test(test_format SOURCES test_format.cpp LIBS brenvald_core)
brenvald_test(test_signature SOURCES test_signature.cpp LIBS brenvald_core)
brenvald_test(test_operations SOURCES test_operations.cpp LIBS brenvald_core brenvald_platform)
brenvald_test(test_logging SOURCES test_logging.cpp LIBS brenvald_core)
