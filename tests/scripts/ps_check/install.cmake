# npm ci into DIR, skipped while the installed packages match the lock file.
# Install scripts are not run: they would build the grammar's native binding,
# which the checker does not use.
# cmake -DNPM=npm -DDIR=folder -P install.cmake
set(stamp ${DIR}/node_modules/.brenvald-package-lock.json)
file(READ ${DIR}/package-lock.json lock)
if(EXISTS ${stamp})
    file(READ ${stamp} installed)
    if(installed STREQUAL lock)
        return()
    endif()
endif()
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
    WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${DIR} failed: ${rc}")
endif()
file(WRITE ${stamp} "${lock}")
