# The layer graph, taken from the library targets.
#
# Every library records the folders it is built from and the libraries it
# links (vmk_layer). At the end of configure, vmk_layers_write_map() writes
# build/<preset>/layers.map: for each folder of our code, the folders its files
# may include from, the folder itself and every folder of every library its
# library links, directly or not. tools/check_layers.cmake reads that map and
# fails on an include that points up the graph (the test layers.includes).
#
# Folders that hold only headers of a subsystem still to come belong to no
# library yet; vmk_layer_pending() places them at the layer that will own them.

# vmk_layer(name DIRS folder... [DEPS lib...])
# Records a library: folders relative to the repository root, and the libraries
# it links (names that are no layer of ours, such as SDL2::SDL2, are ignored).
function(vmk_layer name)
    cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VMK_LAYERS ${name})
    set_property(GLOBAL PROPERTY VMK_LAYER_DIRS_${name} ${ARG_DIRS})
    set_property(GLOBAL PROPERTY VMK_LAYER_DEPS_${name} ${ARG_DEPS})
endfunction()

# vmk_layer_pending(name UNDER folder DEPS lib...)
# Every folder below `folder` with sources or headers that no library owns
# belongs to the pending layer `name`: each such folder may use itself and what
# the DEPS may use, and a library that lists `name` among its layer DEPS may use
# all of them. Call after every library is recorded.
function(vmk_layer_pending name)
    cmake_parse_arguments(ARG "" "UNDER" "DEPS" ${ARGN})
    get_property(layers GLOBAL PROPERTY VMK_LAYERS)
    set(owned "")
    foreach(layer IN LISTS layers)
        get_property(dirs GLOBAL PROPERTY VMK_LAYER_DIRS_${layer})
        list(APPEND owned ${dirs})
    endforeach()
    # Re-globbed at every build, so a new folder of headers is placed at once.
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${ARG_UNDER}/*.h ${PROJECT_SOURCE_DIR}/${ARG_UNDER}/*.cpp
         ${PROJECT_SOURCE_DIR}/${ARG_UNDER}/*.c)
    set(pending "")
    foreach(file IN LISTS files)
        get_filename_component(dir ${file} DIRECTORY)
        if(NOT dir IN_LIST owned)
            list(APPEND pending ${dir})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES pending)
    list(SORT pending)
    foreach(dir IN LISTS pending)
        vmk_layer(${name}:${dir} DIRS ${dir} DEPS ${ARG_DEPS})
    endforeach()
    # The pending layer as a whole: no folders of its own, a dependency on each.
    set(members "")
    foreach(dir IN LISTS pending)
        list(APPEND members ${name}:${dir})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VMK_LAYERS ${name})
    set_property(GLOBAL PROPERTY VMK_LAYER_DIRS_${name} "")
    set_property(GLOBAL PROPERTY VMK_LAYER_DEPS_${name} ${members})
endfunction()

# Sets `out` to every folder the libraries in `name`'s DEPS are built from,
# directly or through their own DEPS.
function(_vmk_layer_closure name out)
    get_property(known GLOBAL PROPERTY VMK_LAYER_CLOSURE_${name} SET)
    if(NOT known)
        # Marked before descending, so a cycle ends instead of recursing.
        set_property(GLOBAL PROPERTY VMK_LAYER_CLOSURE_${name} "")
        get_property(deps GLOBAL PROPERTY VMK_LAYER_DEPS_${name})
        set(result "")
        foreach(dep IN LISTS deps)
            get_property(is_layer GLOBAL PROPERTY VMK_LAYER_DIRS_${dep} SET)
            if(is_layer)
                get_property(dirs GLOBAL PROPERTY VMK_LAYER_DIRS_${dep})
                _vmk_layer_closure(${dep} below)
                list(APPEND result ${dirs} ${below})
            endif()
        endforeach()
        list(REMOVE_DUPLICATES result)
        list(SORT result)
        set_property(GLOBAL PROPERTY VMK_LAYER_CLOSURE_${name} "${result}")
    endif()
    get_property(result GLOBAL PROPERTY VMK_LAYER_CLOSURE_${name})
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Writes the folder -> allowed folders map to `file`.
function(vmk_layers_write_map file)
    get_property(layers GLOBAL PROPERTY VMK_LAYERS)
    set(text "# folder: the folders its files may include from (written by cmake/layers.cmake)\n")
    set(seen "")
    foreach(layer IN LISTS layers)
        get_property(dirs GLOBAL PROPERTY VMK_LAYER_DIRS_${layer})
        _vmk_layer_closure(${layer} below)
        foreach(dir IN LISTS dirs)
            if(dir IN_LIST seen)
                message(FATAL_ERROR "Folder ${dir} belongs to two libraries; each folder has one")
            endif()
            list(APPEND seen ${dir})
            # The library's own folders may include each other.
            set(allowed ${dirs} ${below})
            list(REMOVE_DUPLICATES allowed)
            list(SORT allowed)
            list(REMOVE_ITEM allowed ${dir})
            string(REPLACE ";" " " allowed "${allowed}")
            string(STRIP "${dir} ${allowed}" allowed)
            string(APPEND text "${dir}: ${allowed}\n")
        endforeach()
    endforeach()
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
endfunction()
