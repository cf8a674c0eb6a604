# Runs the control gallery at one scale and checks that it wrote every sheet
# and that none is blank (a picture of one colour). Looking at them stays a
# person's job.
#   cmake -DGALLERY=... -DOUT=... -DSCALE=1|2 -DIDENTIFY=... -DFILES="a;b" -P gallery_check.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${GALLERY} ${OUT} --scale ${SCALE} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the gallery failed (${rc}):\n${err}")
endif()
foreach(name IN LISTS FILES)
    set(png ${OUT}/${name}.png)
    if(NOT EXISTS ${png})
        message(FATAL_ERROR "${png} was not written")
    endif()
    execute_process(COMMAND ${IDENTIFY} -format "%k" ${png} OUTPUT_VARIABLE colours RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR colours LESS 16)
        message(FATAL_ERROR "${png} is blank or unreadable (${colours} colours)")
    endif()
endforeach()
