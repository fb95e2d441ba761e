# End-to-end run of the program: headless, 600 frames, its own lock folder.
# Passes when it exits with 0 and its summary names the 600 frames, the tick
# times, the busiest phases, each phase thread's busy, waiting and idle time,
# the longest frame, the busy share, and the render core's 600 frames each
# presented once, and the shader set loaded from the stand-in archives; with
# VORNAK5_STATS=full the table of every phase follows.
function(run_program stats)
    file(REMOVE_RECURSE ${WORK})
    file(MAKE_DIRECTORY ${WORK})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=600
                VORNAK5_STATS=${stats} XDG_RUNTIME_DIR=${WORK} ${PROGRAM}
        RESULT_VARIABLE code
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        TIMEOUT 300)
    message("${out}${err}")
    if(NOT code STREQUAL "0")
        message(FATAL_ERROR "vornak5 ended with ${code}")
    endif()
    if(err MATCHES "no window yet")
        message(FATAL_ERROR "a headless run must not say that it had to run headless")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

# The program reads its data beside itself: a full shader set of stand-ins
# written there for the runs, and taken away again after them.
get_filename_component(DATA ${PROGRAM} DIRECTORY)
execute_process(COMMAND ${SHADER_FIXTURE} ${DATA} RESULT_VARIABLE fixture_code)
if(NOT fixture_code STREQUAL "0")
    message(FATAL_ERROR "shader_fixture ended with ${fixture_code}")
endif()

set(ms "[0-9]+\\.[0-9][0-9][0-9] ms")
set(pct "[0-9]+\\.[0-9] %")
set(split "${ms} +${pct} +${ms} +${pct} +${ms} +${pct}\n")

run_program(summary)
set(lines
    "^vornak5: 600 frames run in [0-9]+\\.[0-9][0-9][0-9] s \\([0-9.]+ frames a second\\)\n"
    "\n  tick time: mean ${ms}, worst ${ms}\n"
    "\n  busiest phases \\(mean a frame, share of the frame\\):\n    [a-z_0-9]+ +${ms} +${pct}\n"
    "\n  where a frame's time went \\(mean a frame, share of the frame\\):\n    thread +busy +waiting +idle\n"
    "\n    main +${split}"
    "\n    core::worker_thread\\(1\\) +${split}"
    "\n    core::worker_thread\\(2\\) +${split}"
    "\n    core::worker_thread\\(3\\) +${split}"
    "\n  longest frame \\(frame [0-9]+, ${ms}\\):\n"
    "\n  busy share: the 4 phase threads were busy ${pct} of the run\n"
    "\n  processor time: [0-9.]+ s in [0-9.]+ s \\([0-9.]+ processors on average\\)\n"
    "\n    packets per frame: [0-9.]+ mean, [0-9]+ worst over 600 frames\n"
    "\n    2D quads per frame: [0-9.]+ mean \\([0-9]+ quads\\)\n"
    "\n    presents: 600, at half rate: [0-9]+\n"
    "\n    read-backs completed: [0-9]+, occlusion queries completed: [0-9]+\n")
foreach(line IN LISTS lines)
    if(NOT out MATCHES "${line}")
        message(FATAL_ERROR "the summary lacks a line matching: ${line}")
    endif()
endforeach()
if(NOT out MATCHES "\n    shader set: [0-9]+ loaded, 0 missing\n")
    message(FATAL_ERROR "the summary lacks the shader set's line")
endif()
if(out MATCHES "jobs per phase")
    message(FATAL_ERROR "the phase table is shown only with VORNAK5_STATS=full")
endif()

run_program(full)
if(NOT out MATCHES "^vornak5: 600 frames run in .*\n  jobs per phase [^\n]*:\n    #  phase +runs +jobs")
    message(FATAL_ERROR "no phase table after the summary with VORNAK5_STATS=full")
endif()
file(REMOVE_RECURSE ${DATA}/data/shader)
