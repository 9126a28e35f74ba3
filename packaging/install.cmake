# Install rules, one component per Debian package (packaging/debian/ builds
# them; scripts/package is the one command):
#   library      libobjectsplit0      the shared library
#   dev          libobjectsplit-dev   the header, the .so link, objectsplit.pc and
#                                     the CMake package objectsplit
#   objectsplit  objectsplit          the programs of OBJECTSPLIT_PROGRAMS and the sample
#                                     maker objectsplit-sample
#   python       python3-objectsplit  the Python module (rules in python/CMakeLists.txt)
# Each component's documentation goes to share/doc/PACKAGE/.
#   cmake --install BUILD --prefix DIR   puts them all under DIR

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME objectsplit)
find_program(GZIP gzip REQUIRED)

# Installed programs and the module find the library beside them through a
# path relative to their own ($ORIGIN), so an install under any prefix runs as
# it is. The Debian packages turn it off: there the system's library path
# finds it, and Debian forbids a built-in search path.
option(OBJECTSPLIT_INSTALL_RPATH
       "Installed programs and module find libobjectsplit relative to themselves" ON)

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
function(objectsplit_install_gz source destination name component)
  set(copy ${OBJECTSPLIT_GZ_DIR}/${destination}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${GZIP} -9nf ${copy}
    DEPENDS ${source}
    VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT ${component})
  set(OBJECTSPLIT_GZ_FILES ${OBJECTSPLIT_GZ_FILES} ${copy}.gz PARENT_SCOPE)
endfunction()

# Every package carries its own copyright and changelog.
set(OBJECTSPLIT_PACKAGES library libobjectsplit${PROJECT_VERSION_MAJOR} dev libobjectsplit-dev
    objectsplit objectsplit)
if(OBJECTSPLIT_PYTHON)
  list(APPEND OBJECTSPLIT_PACKAGES python python3-objectsplit report objectsplit-report)
endif()
while(OBJECTSPLIT_PACKAGES)
  list(POP_FRONT OBJECTSPLIT_PACKAGES component package)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  objectsplit_install_gz(${OBJECTSPLIT_CHANGELOG} ${docdir} changelog ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${docdir}
          COMPONENT ${component})
endwhile()

# The library.
install(TARGETS objectsplit_library EXPORT objectsplitTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev)

# What a program needs to build against it: the header, the CMake package
# (objectsplit::objectsplit) and the pkg-config file. Both find the prefix
# from where they lie, so the tree can move.
set(OBJECTSPLIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/objectsplit)
set(OBJECTSPLIT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/include/objectsplit/objectsplit.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/objectsplit COMPONENT dev)
install(EXPORT objectsplitTargets NAMESPACE objectsplit:: DESTINATION ${OBJECTSPLIT_CMAKE_DIR}
        COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/objectsplitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/objectsplitConfig.cmake INSTALL_DESTINATION ${OBJECTSPLIT_CMAKE_DIR})
# The soname stays libobjectsplit.so.MAJOR within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/objectsplitConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/objectsplitConfig.cmake
              ${PROJECT_BINARY_DIR}/objectsplitConfigVersion.cmake
        DESTINATION ${OBJECTSPLIT_CMAKE_DIR} COMPONENT dev)
# The relative path from folder from to folder to, without a trailing slash.
function(objectsplit_relative variable from to)
  file(RELATIVE_PATH path ${from} ${to})
  string(REGEX REPLACE "/$" "" path "${path}")
  set(${variable} ${path} PARENT_SCOPE)
endfunction()
objectsplit_relative(OBJECTSPLIT_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
                     ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/packaging/objectsplit.pc.in
               ${PROJECT_BINARY_DIR}/objectsplit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/objectsplit.pc DESTINATION ${OBJECTSPLIT_PKGCONFIG_DIR}
        COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/cpp/mask-video.cpp
              ${PROJECT_SOURCE_DIR}/examples/cpp/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libobjectsplit-dev/examples COMPONENT dev)

# The programs and their manual pages: the hand-written page with the version
# filled in.
install(TARGETS ${OBJECTSPLIT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT objectsplit)
set(OBJECTSPLIT_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(program ${OBJECTSPLIT_PROGRAMS})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${program}.1.in ${OBJECTSPLIT_MAN_DIR}/${program}.1
                 @ONLY)
  objectsplit_install_gz(${OBJECTSPLIT_MAN_DIR}/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1
                         ${program}.1 objectsplit)
endforeach()
# The sample maker, under the package's prefix of names: the build tree's
# make-sample, installed as objectsplit-sample.
install(PROGRAMS $<TARGET_FILE:make-sample> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME objectsplit-sample COMPONENT objectsplit)
configure_file(${PROJECT_SOURCE_DIR}/docs/objectsplit-sample.1.in
               ${OBJECTSPLIT_MAN_DIR}/objectsplit-sample.1 @ONLY)
objectsplit_install_gz(${OBJECTSPLIT_MAN_DIR}/objectsplit-sample.1 ${CMAKE_INSTALL_MANDIR}/man1
                       objectsplit-sample.1 objectsplit)
objectsplit_install_gz(${PROJECT_SOURCE_DIR}/README.md ${CMAKE_INSTALL_DOCDIR} README.md
                       objectsplit)
# The guides the README links to, under the same relative paths.
file(GLOB OBJECTSPLIT_GUIDES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(guide ${OBJECTSPLIT_GUIDES})
  get_filename_component(guideName ${guide} NAME)
  objectsplit_install_gz(${guide} ${CMAKE_INSTALL_DOCDIR}/docs ${guideName} objectsplit)
endforeach()
add_custom_target(install_gz ALL DEPENDS ${OBJECTSPLIT_GZ_FILES})

if(OBJECTSPLIT_PYTHON)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/compare.py ${PROJECT_SOURCE_DIR}/examples/tune.py
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-objectsplit/examples
          COMPONENT python)
endif()

if(OBJECTSPLIT_INSTALL_RPATH)
  objectsplit_relative(binToLib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  foreach(program ${OBJECTSPLIT_PROGRAMS})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${binToLib}")
  endforeach()
  if(OBJECTSPLIT_PYTHON)
    objectsplit_relative(pythonToLib ${CMAKE_INSTALL_PREFIX}/${OBJECTSPLIT_PYTHON_DIR}/objectsplit
                         ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(objectsplit_python PROPERTIES INSTALL_RPATH "$ORIGIN/${pythonToLib}")
  endif()
endif()

if(OBJECTSPLIT_TESTS)
  add_subdirectory(tests/package)
endif()
