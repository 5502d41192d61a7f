# Licences, notices and the changelog where each platform looks for them,
# and the packages cpack makes: KELODesktopDB-<version>-win64.zip of the
# Windows SDK, and on Linux three Debian packages split as a shared library
# is: the runtime (libkelodesktopdb1), the -dev package and the tool.
set(KELO_THIRD_PARTY_NOTICES ${PROJECT_SOURCE_DIR}/tools/kelodb/licenses/CLI11.txt
  ${PROJECT_SOURCE_DIR}/tools/kelodb/licenses/nlohmann-json.txt)
set(KELO_DEB_RUNTIME libkelodesktopdb${PROJECT_VERSION_MAJOR})
set(KELO_DEB_DEV libkelodesktopdb-dev)
set(KELO_DEB_TOOL kelodb)

# TEXT of the files given, one after another with a blank line between.
function(kelo_concat out)
  set(text "")
  foreach(f IN LISTS ARGN)
    file(READ ${f} part)
    if(text)
      string(APPEND text "\n")
    endif()
    string(APPEND text "${part}")
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

set(KELO_DOC_OUT ${PROJECT_BINARY_DIR}/doc)
if(WIN32)
  # The zip's folder: a build with debug information (any but Release and
  # MinSizeRel) says so in its name, apart from the release.
  set(KELO_SDK_FOLDER KELODesktopDB-${PROJECT_VERSION}-win64)
  string(TOLOWER "${CMAKE_BUILD_TYPE}" config)
  if(NOT config MATCHES "^(release|minsizerel)$")
    if(NOT config)
      set(config noconfig)
    endif()
    string(APPEND KELO_SDK_FOLDER -${config})
  endif()
  kelo_concat(${KELO_DOC_OUT}/THIRD-PARTY-NOTICES.txt ${KELO_THIRD_PARTY_NOTICES})
  configure_file(cmake/sdk-README.txt.in ${KELO_DOC_OUT}/README.txt @ONLY NEWLINE_STYLE CRLF)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/KELODesktopDB)
  install(FILES ${KELO_DOC_OUT}/README.txt DESTINATION . COMPONENT dev)
  install(FILES LICENSE DESTINATION ${doc} RENAME LICENSE.txt COMPONENT runtime)
  install(FILES ${KELO_DOC_OUT}/THIRD-PARTY-NOTICES.txt DESTINATION ${doc} COMPONENT tool)
  install(FILES CHANGELOG.md docs/api.md docs/windows.md docs/tool.md DESTINATION ${doc} COMPONENT dev)
else()
  # Debian's places: each package's /usr/share/doc/<package>/ holds its
  # copyright (the tool's with the notices of what it carries), the
  # project's changelog and the packaging's own, and the tool's manual page
  # is in man1, compressed as Debian compresses them (no name, no time).
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KELODesktopDB developers <kelodesktopdb@users.invalid>")
  set(KELO_DEB_SOURCE kelodesktopdb)
  set(KELO_DEB_VERSION ${PROJECT_VERSION}-1)
  # SOURCE_DATE_EPOCH, when set, makes the date and so the packages reproducible.
  string(TIMESTAMP KELO_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(cmake/debian/changelog.in ${KELO_DOC_OUT}/changelog.Debian @ONLY)
  kelo_concat(${KELO_DOC_OUT}/copyright ${PROJECT_SOURCE_DIR}/LICENSE)
  kelo_concat(${KELO_DOC_OUT}/tool/copyright ${PROJECT_SOURCE_DIR}/LICENSE ${KELO_THIRD_PARTY_NOTICES})
  find_program(KELO_GZIP gzip REQUIRED)
  set(gzipped "")
  foreach(pair "${PROJECT_SOURCE_DIR}/CHANGELOG.md|changelog.gz" "${KELO_DOC_OUT}/changelog.Debian|changelog.Debian.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    add_custom_command(OUTPUT ${KELO_DOC_OUT}/${to} COMMAND ${KELO_GZIP} -9nc ${from} > ${KELO_DOC_OUT}/${to}
      DEPENDS ${from} VERBATIM)
    list(APPEND gzipped ${KELO_DOC_OUT}/${to})
  endforeach()
  # The manual page names the version and the date of its release.
  configure_file(tools/kelodb/kelodb.1.in ${KELO_DOC_OUT}/kelodb.1 @ONLY)
  set(KELO_MAN_PAGE ${KELO_DOC_OUT}/kelodb.1.gz)
  add_custom_command(OUTPUT ${KELO_MAN_PAGE}
    COMMAND ${KELO_GZIP} -9nc ${KELO_DOC_OUT}/kelodb.1 > ${KELO_MAN_PAGE}
    DEPENDS ${KELO_DOC_OUT}/kelodb.1 VERBATIM)
  add_custom_target(kelo_changelog ALL DEPENDS ${gzipped} ${KELO_MAN_PAGE})
  install(FILES ${KELO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  foreach(component runtime dev tool)
    string(TOUPPER ${component} c)
    set(doc ${CMAKE_INSTALL_DATADIR}/doc/${KELO_DEB_${c}})
    if(component STREQUAL tool)
      install(FILES ${KELO_DOC_OUT}/tool/copyright DESTINATION ${doc} COMPONENT ${component})
      install(FILES docs/tool.md DESTINATION ${doc} RENAME README.md COMPONENT ${component})
    else()
      install(FILES ${KELO_DOC_OUT}/copyright DESTINATION ${doc} COMPONENT ${component})
    endif()
    install(FILES ${gzipped} DESTINATION ${doc} COMPONENT ${component})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME KELODesktopDB)
set(CPACK_PACKAGE_VENDOR "KELODesktopDB developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(WIN32)
  # One zip of the whole SDK: the binaries, both import libraries, the .def,
  # the header, the CMake and pkg-config files and the documents.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${KELO_SDK_FOLDER})
  # Installed by component, cpack writes install_manifest_<component>.txt
  # and leaves the install_manifest.txt of a cmake --install alone.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL runtime dev tool)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev tool)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Multi-Arch: same for the library and its -dev package, which CPack
  # cannot write, and the maintainer scripts it should not.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish_debs.cmake)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A shlibs file, so that what links the library depends on this version or later.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KELO_DEB_RUNTIME})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # ldconfig through dpkg's trigger (finish_debs.cmake drops CPack's
  # scripts that call it too), and the library's exports with the version
  # that brought each.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/symbols)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "upload records of a desktop file-transfer client (library)
KELODesktopDB remembers, for each pair of a local path and a remote path, when
the file was uploaded and the file's modification time and size then, in
three fixed-record store files inside a directory the client names.
.
This package holds the shared library.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KELO_DEB_DEV})
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION "upload records of a desktop file-transfer client (development)
KELODesktopDB remembers, for each pair of a local path and a remote path, when
the file was uploaded and the file's modification time and size then.
.
This package holds the header, the link to the shared library, the CMake
package (find_package(KELODesktopDB)) and the pkg-config file.")
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${KELO_DEB_TOOL})
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION "shows, checks and repairs KELODesktopDB upload stores
kelodb lists, looks up and saves upload records of a KELODesktopDB store,
dumps it, checks its three files for damage and repairs what a killed
process or a damaged disk left, with a backup first.")
endif()
include(CPack)
