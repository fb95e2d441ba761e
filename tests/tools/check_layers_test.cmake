# Runs tools/check_layers.cmake on small trees in WORK and checks its verdicts.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
#
# Every case starts from the same three-layer tree (platform/p <- engine/core
# <- src/game, with a seam header in src/game), adds includes, and expects the
# check to pass or to fail with a message that names the file, line and header.

cmake_minimum_required(VERSION 3.25)

set(_base_map
    "platform/p: platform/p\n"
    "engine/core: engine/core platform/p\n"
    "src/game: src/game engine/core platform/p\n")

# Writes the base tree under `root`.
function(write_base_tree root)
    file(REMOVE_RECURSE "${root}")
    file(WRITE "${root}/layers.map" ${_base_map})
    file(WRITE "${root}/platform/p/p.h" "#pragma once\n")
    file(WRITE "${root}/platform/p/p.cpp" "#include \"platform/p/p.h\"\n")
    file(WRITE "${root}/engine/core/slot.h" "#pragma once\n#include \"platform/p/p.h\"\n")
    file(WRITE "${root}/engine/core/low.cpp" "#include \"engine/core/slot.h\"\n")
    file(WRITE "${root}/src/game/high.h" "#pragma once\n#include \"engine/core/slot.h\"\n")
    # A seam: a `*_service.h` that declares a slot (a commented one would not
    # count); the same slot in a header of another name is a test hook, no seam.
    file(WRITE "${root}/src/game/game_service.h"
         "#pragma once\n#include \"engine/core/slot.h\"\n"
         "// service_slot<not_this> in a comment\n"
         "inline service_slot<game_service> g_game_slot{}\n")
    file(WRITE "${root}/src/game/game_hook.h"
         "#pragma once\n#include \"src/game/high.h\"\n"
         "inline service_slot<game_hook> g_game_hook{}\n")
    file(WRITE "${root}/src/game/game.cpp" "#include \"src/game/high.h\"\n#include <vector>\n")
endfunction()

set(_failed "")

# layer_case(NAME text [ADD file>include...] [ALLOW "file -> include"...]
#            EXPECT pass|fail [MATCH regex])
function(layer_case)
    cmake_parse_arguments(C "" "NAME;EXPECT;MATCH" "ADD;ALLOW" ${ARGN})
    set(root "${WORK}/tree")
    write_base_tree("${root}")
    foreach(add IN LISTS C_ADD)
        string(REPLACE ">" ";" parts "${add}")
        list(GET parts 0 file)
        list(GET parts 1 include)
        file(APPEND "${root}/${file}" "#include \"${include}\"\n")
    endforeach()
    set(allow_text "# allowlist\n")
    foreach(line IN LISTS C_ALLOW)
        string(APPEND allow_text "${line}   # why\n")
    endforeach()
    file(WRITE "${root}/allow.txt" "${allow_text}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DMAP=${root}/layers.map
                            -DALLOW=${root}/allow.txt -P ${CHECK}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(problem "")
    if(C_EXPECT STREQUAL "pass" AND NOT code EQUAL 0)
        set(problem "expected a pass, the check failed")
    elseif(C_EXPECT STREQUAL "fail" AND code EQUAL 0)
        set(problem "expected a failure, the check passed")
    elseif(DEFINED C_MATCH AND NOT "${out}${err}" MATCHES "${C_MATCH}")
        set(problem "the output does not match '${C_MATCH}'")
    endif()
    if(problem)
        message("FAILED: ${C_NAME}: ${problem}\n${out}${err}")
        set(_failed "${_failed}\n  ${C_NAME}" PARENT_SCOPE)
    else()
        message("ok: ${C_NAME}")
    endif()
endfunction()

layer_case(NAME "the base tree keeps to its layers" EXPECT pass)
layer_case(NAME "an engine file including an ordinary game header fails"
           ADD "engine/core/low.cpp>src/game/high.h" EXPECT fail
           MATCH "engine/core/low\\.cpp:2: includes \"src/game/high\\.h\": a header of src/game")
layer_case(NAME "an engine file including a game seam passes"
           ADD "engine/core/low.cpp>src/game/game_service.h" EXPECT pass)
layer_case(NAME "a platform file including a seam fails: it cannot use the slot type"
           ADD "platform/p/p.cpp>src/game/game_service.h" EXPECT fail
           MATCH "platform/p/p\\.cpp:2: includes \"src/game/game_service\\.h\"")
layer_case(NAME "a seam header including an ordinary header of its own layer fails"
           ADD "src/game/game_service.h>src/game/high.h" EXPECT fail
           MATCH "src/game/game_service\\.h:5: includes \"src/game/high\\.h\": a seam header")
layer_case(NAME "a slot outside a *_service.h is no seam: an engine file may not include it"
           ADD "engine/core/low.cpp>src/game/game_hook.h" EXPECT fail
           MATCH "engine/core/low\\.cpp:2: includes \"src/game/game_hook\\.h\"")
layer_case(NAME "a listed violation passes"
           ADD "engine/core/low.cpp>src/game/high.h"
           ALLOW "engine/core/low.cpp -> src/game/high.h" EXPECT pass)
layer_case(NAME "a listed line that matches nothing fails"
           ALLOW "engine/core/low.cpp -> src/game/high.h" EXPECT fail
           MATCH "'engine/core/low\\.cpp -> src/game/high\\.h' matches no violation")

file(REMOVE_RECURSE "${WORK}/tree")
if(_failed)
    message(FATAL_ERROR "check_layers cases failed:${_failed}")
endif()
