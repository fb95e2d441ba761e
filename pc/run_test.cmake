# End-to-end run of the program: headless, 600 frames, its own lock folder.
# Passes when it exits with 0 and its summary names the 600 frames and the
# jobs per phase.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=600
            XDG_RUNTIME_DIR=${WORK} ${PROGRAM}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 300)
message("${out}${err}")
if(NOT code STREQUAL "0")
    message(FATAL_ERROR "vornak5 ended with ${code}")
endif()
if(NOT out MATCHES "vornak5: 600 frames run, tick time mean [0-9.]+ ms, worst [0-9.]+ ms")
    message(FATAL_ERROR "no run summary of 600 frames")
endif()
if(NOT out MATCHES "jobs per phase\n#  phase")
    message(FATAL_ERROR "no jobs-per-phase table")
endif()
if(err MATCHES "no window yet")
    message(FATAL_ERROR "a headless run must not say that it had to run headless")
endif()
