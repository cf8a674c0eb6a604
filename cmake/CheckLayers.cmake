# cmake -DROOT=<source tree> -P CheckLayers.cmake
#
# Fails when a program folder includes from a folder above it, or when a Qt
# header is included anywhere but toolkit/host/. The layers, lowest first:
#   0  platform
#   1  core, xml, the toolkit's value types (toolkit/types, "tavri/types.h",
#      "tavri/device_name.h")
#   2  toolkit
#   3  store, link, effects, sim
#   4  app, cli
# A folder may include from its own layer and the ones below. tests, bench,
# fuzz and tools are not checked: they may include anything.
if(NOT ROOT)
    message(FATAL_ERROR "CheckLayers: pass -DROOT=<source tree>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(layer_platform 0)
set(layer_core 1)
set(layer_xml 1)
set(layer_types 1)
set(layer_toolkit 2)
set(layer_store 3)
set(layer_link 3)
set(layer_effects 3)
set(layer_sim 3)
set(layer_app 4)
set(layer_cli 4)

# The layer name of a path relative to ROOT ("" when it is in none of them).
function(layer_of_path rel out)
    set(name "")
    if(rel MATCHES "^toolkit/types/")
        set(name types)
    elseif(rel MATCHES "^([a-z]+)/")
        set(top "${CMAKE_MATCH_1}")
        if(DEFINED layer_${top})
            set(name ${top})
        endif()
    endif()
    set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The layer name an include names ("" when it names none, e.g. a system
# header or a file beside the includer).
function(layer_of_include file inc out)
    set(name "")
    if(inc MATCHES "^tavri/(types|device_name)\\.h$")
        set(name types)
    elseif(inc MATCHES "^tavri/")
        set(name toolkit)
    elseif(inc MATCHES "^\\.\\./|/\\.\\./")
        # A relative climb: resolve it against the including file's folder.
        get_filename_component(dir "${file}" DIRECTORY)
        get_filename_component(target "${dir}/${inc}" ABSOLUTE)
        file(RELATIVE_PATH rel "${ROOT}" "${target}")
        layer_of_path("${rel}" name)
    else()
        layer_of_path("${inc}" name)
    endif()
    set(${out} "${name}" PARENT_SCOPE)
endfunction()

set(faults "")
set(checked 0)
foreach(top platform core xml toolkit store link effects sim app cli)
    if(NOT IS_DIRECTORY "${ROOT}/${top}")
        continue()
    endif()
    file(GLOB_RECURSE sources LIST_DIRECTORIES false
        "${ROOT}/${top}/*.h" "${ROOT}/${top}/*.hpp" "${ROOT}/${top}/*.cpp" "${ROOT}/${top}/*.in")
    foreach(file IN LISTS sources)
        file(RELATIVE_PATH rel "${ROOT}" "${file}")
        layer_of_path("${rel}" own)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        math(EXPR checked "${checked} + 1")
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
                continue()
            endif()
            set(inc "${CMAKE_MATCH_1}")
            if(inc MATCHES "^(Qt[A-Za-z]*/|Q[A-Za-z0-9]+$|q[a-z0-9_]+\\.h$)" AND NOT rel MATCHES "^toolkit/host/")
                list(APPEND faults "${rel}: includes Qt (<${inc}>) outside toolkit/host/")
                continue()
            endif()
            layer_of_include("${file}" "${inc}" theirs)
            if(theirs STREQUAL "" OR own STREQUAL "")
                continue()
            endif()
            if(${layer_${theirs}} GREATER ${layer_${own}})
                list(APPEND faults "${rel}: includes \"${inc}\" from ${theirs}, a layer above ${own}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(faults)
    list(LENGTH faults count)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Layering: ${count} include(s) point upward or bring in Qt:\n  ${text}")
endif()
message(STATUS "Layering: ${checked} files, every include points down")
