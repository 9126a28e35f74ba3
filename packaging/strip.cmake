# Run by CPack on the staged tree before packing: strips the programs as
# Debian's own package tools do, symbols and the compiler's notes removed.
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
foreach(program ${programs})
  execute_process(
    COMMAND ${CPACK_OBJECTSPLIT_STRIP} --remove-section=.comment --remove-section=.note
            --strip-unneeded ${program}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
