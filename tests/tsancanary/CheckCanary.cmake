# cmake -DCANARY=<program> -DSUPPRESSIONS=<tsan.supp> -P CheckCanary.cmake
#
# Runs the canary with the options CI gives TSan (its own, whatever the caller set) and
# fails unless TSan reported the canary's race: the read in TsanCanaryRead, with a QtCore
# frame below it, against the write in TsanCanaryWrite.
foreach(var CANARY SUPPRESSIONS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckCanary.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT EXISTS "${SUPPRESSIONS}")
    message(FATAL_ERROR "no suppressions file at ${SUPPRESSIONS}")
endif()

execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
        "TSAN_OPTIONS=suppressions=${SUPPRESSIONS} halt_on_error=1 second_deadlock_stack=1 exitcode=66"
        ${CANARY}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 90)
set(log "${out}${err}")

set(problems "")
if(NOT status EQUAL 66)
    list(APPEND problems "the canary ended with ${status}, not TSan's exit code 66")
endif()
if(NOT log MATCHES "WARNING: ThreadSanitizer: data race")
    list(APPEND problems "TSan reported no data race")
endif()
if(NOT log MATCHES "SUMMARY: ThreadSanitizer: data race [^\n]* in TsanCanaryRead")
    list(APPEND problems "the report is not the canary's read in TsanCanaryRead")
endif()
if(NOT log MATCHES "TsanCanaryWrite")
    list(APPEND problems "the report does not name the worker's write in TsanCanaryWrite")
endif()
# The read's stack runs down to the frame of Qt's event loop that called the timer: the
# whole point of the canary is a race in our code beneath Qt's frames.
string(REGEX MATCH "by main thread:\n([^\n]+\n)+" readStack "${log}")
if(NOT readStack MATCHES "TsanCanaryRead" OR NOT readStack MATCHES "libQt6Core\\.so")
    list(APPEND problems "the UI thread's access does not show TsanCanaryRead called from QtCore")
endif()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "TSan canary failed with ${SUPPRESSIONS}:\n  ${text}\n"
        "The suppressions hide races in our own code that runs from Qt's event loop.\n"
        "--- canary output ---\n${log}")
endif()
message(STATUS "TSan reported the canary's race through ${SUPPRESSIONS}")
