brenvald_test(test_format SOURCES test_format.cpp LIBS brenvald_core)
brenvald_test(test_signature SOURCES test_signature.cpp LIBS brenvald_core)
brenvald_test(test_operations SOURCES test_operations.cpp LIBS brenvald_core brenvald_platform)
brenvald_test(test_logging SOURCES test_logging.cpp LIBS brenvald_core)
brenvald_test(test_console SOURCES test_console.cpp LIBS brenvald_console)
brenvald_test(test_verification SOURCES test_verification.cpp LIBS brenvald_core brenvald_platform)
brenvald_test(test_dialogue SOURCES test_dialogue.cpp LIBS brenvald_console)
# Signing with a key on a SoftHSM2 token through the stand-in.
brenvald_test(test_token SOURCES test_token.cpp LIBS brenvald_core brenvald_platform)
# A module that breaks the token on purpose, for failures SoftHSM2 cannot show.
add_library(faulty_pkcs11 MODULE faulty_pkcs11.cpp)
target_include_directories(faulty_pkcs11 PRIVATE ${PKCS11_INCLUDE_DIR})
target_link_libraries(faulty_pkcs11 PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(test_token faulty_pkcs11)
target_compile_definitions(test_token PRIVATE
    BRENVALD_FAULTY_PKCS11="$<TARGET_FILE:faulty_pkcs11>")
