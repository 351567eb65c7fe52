# cmake -DCANARY=<program> -DSUPPRESSIONS=<tsan.supp> -P CheckCanary.cmake
#
# Runs the canary, once through a QTimer and once through the mailbox, with the options CI
# gives TSan (its own, whatever the caller set), and fails unless TSan reported the
# canary's race both times: TsanCanaryRead on the UI thread, with the frame of Qt's event
# loop that called it below, against TsanCanaryWrite on the worker.
foreach(var CANARY SUPPRESSIONS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckCanary.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT EXISTS "${SUPPRESSIONS}")
    message(FATAL_ERROR "no suppressions file at ${SUPPRESSIONS}")
endif()

set(failures "")
foreach(mode timer mailbox)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env
            "TSAN_OPTIONS=suppressions=${SUPPRESSIONS} halt_on_error=1 second_deadlock_stack=1 exitcode=66"
            ${CANARY} ${mode}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        TIMEOUT 90)
    set(log "${out}${err}")

    set(problems "")
    if(NOT status EQUAL 66)
        list(APPEND problems "the canary ended with ${status}, not TSan's exit code 66")
    endif()
    if(NOT log MATCHES "SUMMARY: ThreadSanitizer: data race [^\n]* in TsanCanary(Read|Write)")
        list(APPEND problems "TSan reported no race in TsanCanaryRead or TsanCanaryWrite")
    endif()
    # The UI thread's access, whichever of the two TSan saw first.
    string(REGEX MATCH "[Rr]ead of size [0-9]+ at [^\n]* by main thread:\n([^\n]+\n)+"
        readStack "${log}")
    if(NOT readStack MATCHES "TsanCanaryRead" OR NOT readStack MATCHES "libQt6Core\\.so")
        list(APPEND problems "no report shows TsanCanaryRead called from QtCore on the UI thread")
    endif()
    if(mode STREQUAL "mailbox" AND NOT readStack MATCHES "TMailbox::drain")
        list(APPEND problems "the UI thread's read does not come through TMailbox::drain")
    endif()
    string(REGEX MATCH "[Ww]rite of size [0-9]+ at [^\n]* by thread T[0-9]+:\n([^\n]+\n)+"
        writeStack "${log}")
    if(NOT writeStack MATCHES "TsanCanaryWrite")
        list(APPEND problems "no report shows the worker's TsanCanaryWrite")
    endif()

    if(problems)
        list(JOIN problems "\n  " text)
        string(APPEND failures "--- ${mode}:\n  ${text}\n--- its output:\n${log}\n")
    else()
        message(STATUS "${mode}: TSan reported the canary's race")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "TSan canary failed with ${SUPPRESSIONS}: these suppressions hide "
        "races in our own code that runs from Qt's event loop.\n${failures}")
endif()
