# Run by CPack on the staged trees before packing: strips the programs and the
# Python module as Debian's own package tools do, symbols and the compiler's
# notes removed.
file(GLOB_RECURSE staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
list(FILTER staged INCLUDE REGEX "/usr/bin/[^/]+$|/dist-packages/[^/]+\\.so$")
foreach(binary ${staged})
  execute_process(
    COMMAND ${CPACK_OBJECTSPLIT_STRIP} --remove-section=.comment --remove-section=.note
            --strip-unneeded ${binary}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
