# Rendering the skin's SVG sources at build time: keyloom_skingen puts the
# palette's colours into a source, rsvg-convert draws it. Included by every
# folder that renders pictures (the toolkit for its scroll bars, tools/ for
# the theme).

find_program(KEYLOOM_RSVG_CONVERT rsvg-convert)
if(NOT KEYLOOM_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert is missing: install the Debian package librsvg2-bin")
endif()

set(KEYLOOM_SKIN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/data/skins)
set(KEYLOOM_SKIN_PALETTE ${KEYLOOM_SKIN_SOURCE_DIR}/palette.txt)
# The coloured SVGs, kept for a designer to open beside the PNGs.
set(KEYLOOM_SKIN_WORK_DIR ${CMAKE_BINARY_DIR}/skin-svg)

# keyloom_skin_work_name(<var> <output>): a path under the work folder that
# is unique to one output.
function(keyloom_skin_work_name var output)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${output})
    set(${var} ${KEYLOOM_SKIN_WORK_DIR}/${rel} PARENT_SCOPE)
endfunction()

# keyloom_render_svg(<source.svg> <output.png> [ZOOM <factor>])
function(keyloom_render_svg source output)
    cmake_parse_arguments(ARG "" "ZOOM" "" ${ARGN})
    if(NOT ARG_ZOOM)
        set(ARG_ZOOM 1)
    endif()
    keyloom_skin_work_name(work ${output})
    get_filename_component(outdir ${output} DIRECTORY)
    get_filename_component(workdir ${work} DIRECTORY)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir} ${workdir}
        COMMAND keyloom_skingen svg ${KEYLOOM_SKIN_PALETTE} ${source} ${work}.svg
        COMMAND ${KEYLOOM_RSVG_CONVERT} --format=png --zoom=${ARG_ZOOM} --output=${output} ${work}.svg
        DEPENDS keyloom_skingen ${source} ${KEYLOOM_SKIN_PALETTE}
        COMMENT "Rendering ${source}"
        VERBATIM)
endfunction()
