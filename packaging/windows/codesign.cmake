# Authenticode signatures with osslsigncode, when BRENVALD_CODESIGN_PFX and
# BRENVALD_CODESIGN_PASSWORD_FILE are set; without them the build says what
# is unsigned. Two uses:
#   - CPack's pre-build script: each staged .exe, after it is stripped and
#     before makensis packs it;
#   - cmake -DBRENVALD_SIGN_FILE=FILE -DBRENVALD_SIGN_NAME=NAME
#     -DBRENVALD_SIGN_LOG=LOG -P codesign.cmake: one file, as makensis runs it
#     on the uninstaller it has just written (!uninstfinalize). NAME is what
#     the output calls the file; LOG gets the output's line, since makensis
#     keeps its commands' output to itself.
set(_pfx "$ENV{BRENVALD_CODESIGN_PFX}")
set(_pass "$ENV{BRENVALD_CODESIGN_PASSWORD_FILE}")
if(DEFINED BRENVALD_SIGN_FILE)
    set(_programs "${BRENVALD_SIGN_FILE}")
    set(_what "${BRENVALD_SIGN_NAME} is")
else()
    file(GLOB_RECURSE _programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
    set(_what "the programs are")
endif()

function(_say line)
    message(STATUS "${line}")
    if(DEFINED BRENVALD_SIGN_LOG)
        file(APPEND "${BRENVALD_SIGN_LOG}" "${line}\n")
    endif()
endfunction()

if(_pfx STREQUAL "")
    _say("Code signing: no BRENVALD_CODESIGN_PFX, ${_what} NOT signed")
    return()
endif()
if(_pass STREQUAL "" OR NOT EXISTS "${_pass}")
    message(FATAL_ERROR "BRENVALD_CODESIGN_PFX is set but BRENVALD_CODESIGN_PASSWORD_FILE names no file")
endif()
find_program(_osslsigncode osslsigncode REQUIRED)
foreach(_exe IN LISTS _programs)
    execute_process(
        COMMAND "${_osslsigncode}" sign -pkcs12 "${_pfx}" -readpass "${_pass}"
            -h sha256 -n "Brenvald" -in "${_exe}" -out "${_exe}.signed"
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "Signing ${_exe} failed: ${_out}")
    endif()
    file(RENAME "${_exe}.signed" "${_exe}")
    get_filename_component(_name "${_exe}" NAME)
    if(DEFINED BRENVALD_SIGN_NAME)
        set(_name "${BRENVALD_SIGN_NAME}")
    endif()
    _say("Code signing: signed ${_name}")
endforeach()
