# cmake -DSOURCE_DIR=... -DOUTPUT_DIR=... -DCONFIGURATION=... [-DGIT_EXECUTABLE=...] -P VersionStrings.cmake
# Writes GitLog.txt, GitDescribe.txt and Configuration.txt into OUTPUT_DIR, each only
# when its text changed, so that what depends on them is rebuilt only then.

function(write_if_changed Path Text)
    if(EXISTS ${Path})
        file(READ ${Path} Old)
        if(Old STREQUAL Text)
            return()
        endif()
    endif()
    file(WRITE ${Path} "${Text}")
endfunction()

function(git_output Variable)
    set(${Variable} "" PARENT_SCOPE)
    if(NOT GIT_EXECUTABLE)
        return()
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} ${ARGN}
        OUTPUT_VARIABLE Output RESULT_VARIABLE Result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(Result EQUAL 0)
        set(${Variable} "${Output}" PARENT_SCOPE)
    endif()
endfunction()

git_output(GitLog log -1 --format=%H%n%D%n%ci)
git_output(GitDescribe describe --tags --always --long --dirty)
if(GitDescribe STREQUAL "")
    set(GitDescribe unknown)
endif()

file(MAKE_DIRECTORY ${OUTPUT_DIR})
write_if_changed(${OUTPUT_DIR}/GitLog.txt "${GitLog}")
write_if_changed(${OUTPUT_DIR}/GitDescribe.txt "${GitDescribe}")
write_if_changed(${OUTPUT_DIR}/Configuration.txt "${CONFIGURATION}")
