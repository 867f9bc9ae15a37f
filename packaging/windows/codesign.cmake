# Run by CPack after the programs are staged (and stripped), before makensis
# packs them: with BRENVALD_CODESIGN_PFX and BRENVALD_CODESIGN_PASSWORD_FILE
# set, each staged .exe gets an Authenticode signature (osslsigncode); without
# them the build says the programs are unsigned.
set(_pfx "$ENV{BRENVALD_CODESIGN_PFX}")
set(_pass "$ENV{BRENVALD_CODESIGN_PASSWORD_FILE}")
file(GLOB_RECURSE _programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
if(_pfx STREQUAL "")
    message(STATUS "Code signing: no BRENVALD_CODESIGN_PFX, the programs are NOT signed")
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
    message(STATUS "Code signing: signed ${_name}")
endforeach()
