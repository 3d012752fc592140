# Libraries whose functions the stand-in loads on first use (platform/kernel/modules/
# deferred_library.h): the target gets their headers, not their link, and for each library
# of the pkg-config module PREFIX a definition STANDIN_SONAME_<NAME> with its soname, the
# name the dynamic loader would have looked for.
function(standin_defer_libraries TARGET PREFIX)
    target_include_directories(${TARGET} PRIVATE ${${PREFIX}_INCLUDE_DIRS})
    target_compile_options(${TARGET} PRIVATE ${${PREFIX}_CFLAGS_OTHER})
    foreach(Library IN LISTS ${PREFIX}_LINK_LIBRARIES)
        execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${Library} OUTPUT_VARIABLE Headers RESULT_VARIABLE Failed)
        if(Failed OR NOT Headers MATCHES "SONAME +([^\n]+)")
            message(FATAL_ERROR "no soname in ${Library}")
        endif()
        set(SoName ${CMAKE_MATCH_1})
        string(REGEX REPLACE "^lib([A-Za-z0-9_]+).*" "\\1" Name ${SoName})
        string(TOUPPER ${Name} Name)
        target_compile_definitions(${TARGET} PRIVATE STANDIN_SONAME_${Name}="${SoName}")
    endforeach()
endfunction()
