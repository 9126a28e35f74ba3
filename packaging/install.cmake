# Install rules and the Debian packages: objectsplit for the programs in
# OBJECTSPLIT_PROGRAMS, python3-objectsplit for the Python module (component
# "python", whose rules python/CMakeLists.txt gives).
#   cmake --install BUILD --prefix DIR   puts both under DIR
#   scripts/package                      builds out/objectsplit_VERSION_ARCH.deb
#                                        and out/python3-objectsplit_VERSION_ARCH.deb

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME objectsplit)
find_program(GZIP gzip REQUIRED)

# The package's changelog names the version it describes; it must be this one.
set(OBJECTSPLIT_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${OBJECTSPLIT_CHANGELOG} changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not version ${PROJECT_VERSION}")
endif()

# Installs source as destination/name.gz, compressed as Debian wants it:
# gzip -9n, no file name or time stamp inside.
set(OBJECTSPLIT_GZ_DIR ${PROJECT_BINARY_DIR}/install-gz)
set(OBJECTSPLIT_GZ_FILES)
function(objectsplit_install_gz source destination name)
  set(copy ${OBJECTSPLIT_GZ_DIR}/${destination}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${GZIP} -9nf ${copy}
    DEPENDS ${source}
    VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination})
  set(OBJECTSPLIT_GZ_FILES ${OBJECTSPLIT_GZ_FILES} ${copy}.gz PARENT_SCOPE)
endfunction()

install(TARGETS ${OBJECTSPLIT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages: the hand-written page with the version filled in.
set(OBJECTSPLIT_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(program ${OBJECTSPLIT_PROGRAMS})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${program}.1.in ${OBJECTSPLIT_MAN_DIR}/${program}.1
                 @ONLY)
  objectsplit_install_gz(${OBJECTSPLIT_MAN_DIR}/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1
                         ${program}.1)
endforeach()
objectsplit_install_gz(${PROJECT_SOURCE_DIR}/README.md ${CMAKE_INSTALL_DOCDIR} README.md)
objectsplit_install_gz(${OBJECTSPLIT_CHANGELOG} ${CMAKE_INSTALL_DOCDIR} changelog)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(OBJECTSPLIT_PYTHON)
  # Every Debian package carries its own copyright and changelog.
  set(OBJECTSPLIT_PYTHON_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-objectsplit)
  install(FILES ${OBJECTSPLIT_GZ_DIR}/${CMAKE_INSTALL_DOCDIR}/changelog.gz
                ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${OBJECTSPLIT_PYTHON_DOCDIR} COMPONENT python)
endif()
add_custom_target(install_gz ALL DEPENDS ${OBJECTSPLIT_GZ_FILES})

# The Debian packages, built by CPack from the rules above, one per component.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL objectsplit)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "objectsplit developers <dev@objectsplit.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description: its summary line, then the text of its file
# (CPack would put one summary over every package).
set(OBJECTSPLIT_SUMMARY "segmentation of moving objects in video, by saliency")
file(READ ${PROJECT_SOURCE_DIR}/packaging/description description)
set(CPACK_DEBIAN_OBJECTSPLIT_DESCRIPTION "${OBJECTSPLIT_SUMMARY}\n${description}")
# Runtime dependencies come from the binary, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_OBJECTSPLIT_PACKAGE_NAME objectsplit)
set(CPACK_DEBIAN_OBJECTSPLIT_PACKAGE_SUGGESTS xvfb)
if(OBJECTSPLIT_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-objectsplit)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # A compiled module loads into the one Python version it was built for,
  # as Debian's Python policy words it; numpy carries its arrays.
  string(REPLACE "." ";" pythonVersion ${OBJECTSPLIT_PYTHON_VERSION})
  list(GET pythonVersion 0 pythonMajor)
  list(GET pythonVersion 1 pythonMinor)
  math(EXPR pythonNext "${pythonMinor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${pythonMajor}.${pythonMinor}~), python3 (<< ${pythonMajor}.${pythonNext}), python3-numpy")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/description-python description)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "${OBJECTSPLIT_SUMMARY} - Python 3 module\n${description}")
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_OBJECTSPLIT_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

if(OBJECTSPLIT_TESTS)
  add_subdirectory(tests/package)
endif()
