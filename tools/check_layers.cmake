# Checks that no file of ours includes a header of a layer above its own.
#
#   cmake -DROOT=<source folder> -DMAP=<layer map> -DALLOW=<allowlist> -P check_layers.cmake
#
# The layer map is written at configure time (cmake/layers.cmake): one line
# "folder: allowed folder..." per folder of our code, where the allowed folders
# are the folder itself and every folder of the libraries its library links,
# directly or not. Every .h/.cpp/.c/.inc of those folders is read, and each
# `#include "..."` that names a file of the source tree must point into an
# allowed folder, with one exception:
#
#   A seam header (a subsystem's `<name>_service.h` that declares a
#   `service_slot<...>`; a slot elsewhere is an ordinary test hook) may be included from
#   any folder whose layer may use SEAM_BASE (engine/core, where the slot type
#   lives): that is how a lower layer reaches a subsystem above it. A seam header
#   itself may include only platform/ and SEAM_BASE headers, standard headers and
#   other seam headers, so that including it never drags the layer above in.
#
# The allowlist names known violations, one "file -> include" per line ('#'
# starts a comment). A listed violation does not fail the check; a listed line
# that matches no violation does, so the list can only shrink.
#
# Ends with an error naming every offending file, line and included header.

cmake_minimum_required(VERSION 3.25)

foreach(_required ROOT MAP)
    if(NOT DEFINED ${_required})
        message(FATAL_ERROR "check_layers: -D${_required}=... is required")
    endif()
endforeach()
if(NOT DEFINED SEAM_BASE)
    set(SEAM_BASE engine/core)
endif()

# ---- the layer map ----
file(STRINGS "${MAP}" _map_lines)
set(_folders "")
foreach(_line IN LISTS _map_lines)
    if(_line MATCHES "^#" OR _line STREQUAL "")
        continue()
    endif()
    if(NOT _line MATCHES "^([^:]+):(.*)$")
        message(FATAL_ERROR "check_layers: ${MAP}: malformed line '${_line}'")
    endif()
    set(_folder "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" _allowed)
    separate_arguments(_allowed UNIX_COMMAND "${_allowed}")
    list(APPEND _folders "${_folder}")
    set("allowed_${_folder}" ${_allowed})
endforeach()

# ---- the allowlist ----
set(_allow_entries "")
if(DEFINED ALLOW AND EXISTS "${ALLOW}")
    file(STRINGS "${ALLOW}" _allow_lines)
    foreach(_line IN LISTS _allow_lines)
        string(REGEX REPLACE "#.*$" "" _line "${_line}")
        string(STRIP "${_line}" _line)
        if(_line STREQUAL "")
            continue()
        endif()
        if(NOT _line MATCHES "^([^ ]+) +-> +([^ ]+)$")
            message(FATAL_ERROR "check_layers: ${ALLOW}: expected 'file -> include', got '${_line}'")
        endif()
        list(APPEND _allow_entries "${CMAKE_MATCH_1} -> ${CMAKE_MATCH_2}")
    endforeach()
endif()
set(_allow_used "")

# Sets `out` to 1 when the header (relative to ROOT) is a seam: named
# `*_service.h` and declaring a service slot (lines that start as comments do
# not count). Nothing lies above the program's own folder `pc`, so a header there
# is never a seam for the layers below: their seams of pc live with their callers.
function(_is_seam header out)
    get_property(_known GLOBAL PROPERTY "seam_${header}" SET)
    if(NOT _known)
        set(_hits "")
        if(header MATCHES "_service\\.h$" AND NOT header MATCHES "^pc/")
            file(STRINGS "${ROOT}/${header}" _hits REGEX "^[^/]*service_slot<")
        endif()
        if(_hits)
            set_property(GLOBAL PROPERTY "seam_${header}" 1)
        else()
            set_property(GLOBAL PROPERTY "seam_${header}" 0)
        endif()
    endif()
    get_property(_seam GLOBAL PROPERTY "seam_${header}")
    set(${out} ${_seam} PARENT_SCOPE)
endfunction()

# Sets `out` to the 1-based line of the first line of `file` that holds `text`.
function(_line_of file text out)
    file(READ "${ROOT}/${file}" _content)
    string(FIND "${_content}" "${text}" _at)
    string(SUBSTRING "${_content}" 0 ${_at} _before)
    string(REGEX REPLACE "[^\n]" "" _newlines "${_before}")
    string(LENGTH "${_newlines}" _count)
    math(EXPR _line "${_count} + 1")
    set(${out} ${_line} PARENT_SCOPE)
endfunction()

set(_failures "")
set(_checked 0)
foreach(_folder IN LISTS _folders)
    file(GLOB _files LIST_DIRECTORIES false RELATIVE "${ROOT}"
         "${ROOT}/${_folder}/*.h" "${ROOT}/${_folder}/*.cpp" "${ROOT}/${_folder}/*.c"
         "${ROOT}/${_folder}/*.inc")
    list(SORT _files)
    set(_may_use_seams OFF)
    if(SEAM_BASE IN_LIST "allowed_${_folder}")
        set(_may_use_seams ON)
    endif()
    foreach(_file IN LISTS _files)
        math(EXPR _checked "${_checked} + 1")
        file(STRINGS "${ROOT}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
        if(NOT _includes)
            continue()
        endif()
        set(_file_is_seam 0)
        if(_file MATCHES "\\.h$")
            _is_seam("${_file}" _file_is_seam)
        endif()
        foreach(_line IN LISTS _includes)
            # (A ';' later on the line splits it in the list: only the part
            # with the directive counts.)
            if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
                continue()
            endif()
            set(_include "${CMAKE_MATCH_1}")
            # Ours when it names a file from the source folder; a bare name
            # beside the including file is its own folder's.
            if(_include MATCHES "/" AND EXISTS "${ROOT}/${_include}")
                get_filename_component(_target_folder "${_include}" DIRECTORY)
            else()
                continue()
            endif()
            set(_why "")
            _is_seam("${_include}" _include_is_seam)
            if(NOT _target_folder IN_LIST "allowed_${_folder}")
                if(NOT (_include_is_seam AND _may_use_seams))
                    set(_why "a header of ${_target_folder}, a layer ${_folder} may not use")
                endif()
            endif()
            if(_why STREQUAL "" AND _file_is_seam)
                if(NOT (_target_folder MATCHES "^platform/" OR _target_folder STREQUAL SEAM_BASE
                        OR _include_is_seam))
                    set(_why "a seam header may include only platform/, ${SEAM_BASE} and seam headers")
                endif()
            endif()
            if(_why STREQUAL "")
                continue()
            endif()
            set(_entry "${_file} -> ${_include}")
            if(_entry IN_LIST _allow_entries)
                list(APPEND _allow_used "${_entry}")
                continue()
            endif()
            _line_of("${_file}" "${_line}" _at)
            list(APPEND _failures "${_file}:${_at}: includes \"${_include}\": ${_why}")
        endforeach()
    endforeach()
endforeach()

foreach(_entry IN LISTS _allow_entries)
    if(NOT _entry IN_LIST _allow_used)
        list(APPEND _failures "${ALLOW}: '${_entry}' matches no violation any more: remove the line")
    endif()
endforeach()

if(_failures)
    list(LENGTH _failures _count)
    string(REPLACE ";" "\n  " _report "${_failures}")
    message(FATAL_ERROR "check_layers: ${_count} layer violation(s):\n  ${_report}\n")
endif()
list(LENGTH _folders _folder_count)
message(STATUS "check_layers: ${_checked} files in ${_folder_count} folders keep to their layers")
