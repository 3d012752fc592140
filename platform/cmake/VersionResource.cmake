# standin_add_version_resource(<target>)
#
# Puts a version-information block into the executable file of <target>, in its ELF
# section ".standin.version", where GetFileVersionInfo*W and VerQueryValueW read it.
# One translation (U.S. English, Unicode: 0409, 04b0) holds
#   GitLog         the commit's identifier, reference names and date, one per line
#   GitDescribe    git describe --tags --always --long --dirty
#   Configuration  the build configuration
# The git query runs on every build, but the block and the link change only when one of
# the strings did. Outside a git checkout GitLog is empty and GitDescribe "unknown".
find_package(Git QUIET)

function(standin_add_version_resource Target)
    set(Directory ${CMAKE_CURRENT_BINARY_DIR}/${Target}_version)
    set(Strings ${Directory}/GitLog.txt ${Directory}/GitDescribe.txt ${Directory}/Configuration.txt)
    set(Block ${Directory}/version.bin)
    set(Stub ${Directory}/version_section.c)

    add_custom_target(${Target}_version_strings
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${Directory}
                -DCONFIGURATION=$<CONFIG> -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionStrings.cmake
        BYPRODUCTS ${Strings}
        COMMENT "Reading the source-control state for ${Target}"
        VERBATIM)

    add_custom_command(OUTPUT ${Block}
        COMMAND WriteVersionResource --output ${Block} --translation 0409:04b0
                --string-file GitLog=${Directory}/GitLog.txt
                --string-file GitDescribe=${Directory}/GitDescribe.txt
                --string-file Configuration=${Directory}/Configuration.txt
        DEPENDS WriteVersionResource ${Strings}
        COMMENT "Writing the version resource of ${Target}"
        VERBATIM)

    # The assembler pulls the block in whole; the section is not loaded into memory.
    file(CONFIGURE OUTPUT ${Stub} CONTENT
"/* The version-information block of ${Target}, in a section of its own. */
__asm__(\".pushsection .standin.version,\\\"\\\",@progbits\\n\"
        \".incbin \\\"${Block}\\\"\\n\"
        \".popsection\\n\");
")
    set_source_files_properties(${Stub} PROPERTIES OBJECT_DEPENDS ${Block})
    target_sources(${Target} PRIVATE ${Stub} ${Block})
    add_dependencies(${Target} ${Target}_version_strings)
endfunction()
