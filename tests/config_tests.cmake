brenvald_test(test_config SOURCES test_config.cpp LIBS brenvald_config)
