# The Debian packages cpack made, unpacked into a fresh root as dpkg -x does
# (no root needed): their files and fields, the library's SONAME link, the
# tool, and the consumer built against them through find_package and
# through pkg-config. Then lintian, when it is there, must find exactly the
# findings listed below.
#   cmake -DPACKAGES=dir -DSOURCE_DIR= -DWORK= -DVERSION= -DCXX= -DGENERATOR= [-DPKG_CONFIG=]
#         -P check_deb.cmake
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

file(REMOVE_RECURSE ${WORK})
run(dpkg --print-architecture)
string(STRIP "${OUT}" arch)
run(${CXX} -print-multiarch)
string(STRIP "${OUT}" multiarch)
set(lib usr/lib/${multiarch})
set(root ${WORK}/root)
file(MAKE_DIRECTORY ${root})
set(debs "")
set(doc_files "changelog.Debian.gz\nchangelog.gz\ncopyright")
foreach(entry "libkelodesktopdb1|${lib}/libKELODesktopDB.so.1 -> libKELODesktopDB.so.1.0.0
${lib}/libKELODesktopDB.so.1.0.0"
    "libkelodesktopdb-dev|usr/include/KELODesktopDB.h
${lib}/cmake/KELODesktopDB/KELODesktopDBConfig.cmake
${lib}/cmake/KELODesktopDB/KELODesktopDBConfigVersion.cmake
${lib}/cmake/KELODesktopDB/KELODesktopDBTargets-release.cmake
${lib}/cmake/KELODesktopDB/KELODesktopDBTargets.cmake
${lib}/libKELODesktopDB.so -> libKELODesktopDB.so.1
${lib}/pkgconfig/KELODesktopDB.pc"
    "kelodb|usr/bin/kelodb
usr/share/man/man1/kelodb.1.gz")
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} package)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${entry}" ${bar} -1 files)
  set(deb ${PACKAGES}/${package}_${VERSION}-1_${arch}.deb)
  if(NOT EXISTS ${deb})
    message(FATAL_ERROR "no package ${deb}")
  endif()
  list(APPEND debs ${deb})
  # Its files, without the folders, links with their targets.
  run(dpkg-deb -c ${deb})
  string(REGEX REPLACE "(^|\n)d[^\n]*" "" listing "${OUT}")
  string(REGEX REPLACE "(^|\n)[^\n]* \\./" "\\1" listing "${listing}")
  string(REGEX REPLACE "^\n+" "" OUT "${listing}")
  string(REGEX REPLACE "usr/share/doc/${package}/([^\n]*)" "DOC:\\1" OUT "${OUT}")
  string(REGEX REPLACE "(\nDOC:[^\n]*)+" "" OUT "${OUT}")
  string(REGEX REPLACE "\n$" "" OUT "${OUT}")
  if(NOT OUT STREQUAL files)
    message(FATAL_ERROR "${package}: expected the files\n${files}\ngot\n${OUT}")
  endif()
  run(dpkg-deb -c ${deb})
  string(REGEX MATCHALL "usr/share/doc/${package}/[^\n]+" docs "${OUT}")
  string(REPLACE "usr/share/doc/${package}/" "" docs "${docs}")
  list(SORT docs)
  string(REPLACE ";" "\n" docs "${docs}")
  if(NOT docs STREQUAL doc_files)
    message(FATAL_ERROR "${package}: expected in its doc folder\n${doc_files}\ngot\n${docs}")
  endif()
  run(dpkg-deb -f ${deb} Package Version Section)
  set(${package}_fields "${OUT}")
  run(dpkg-deb -x ${deb} ${root})
endforeach()

if(NOT libkelodesktopdb1_fields STREQUAL "Package: libkelodesktopdb1\nVersion: ${VERSION}-1\nSection: libs\n")
  message(FATAL_ERROR "libkelodesktopdb1's fields:\n${libkelodesktopdb1_fields}")
endif()
run(dpkg-deb -f ${PACKAGES}/libkelodesktopdb-dev_${VERSION}-1_${arch}.deb Depends)
expect_output("libkelodesktopdb1 (= ${VERSION}-1)\n")
run(dpkg-deb -e ${PACKAGES}/libkelodesktopdb1_${VERSION}-1_${arch}.deb ${WORK}/control)
file(READ ${WORK}/control/shlibs OUT)
expect_output("libKELODesktopDB 1 libkelodesktopdb1 (>= ${VERSION}-1)\n")
file(READ ${WORK}/control/triggers OUT)
expect_output("activate-noawait ldconfig\n")
run(objdump -p ${root}/${lib}/libKELODesktopDB.so.1.0.0)
if(NOT OUT MATCHES "SONAME +libKELODesktopDB\\.so\\.1\n")
  message(FATAL_ERROR "no SONAME libKELODesktopDB.so.1:\n${OUT}")
endif()
# The tool carries the notices of what it is built with.
file(READ ${root}/usr/share/doc/kelodb/copyright notices)
if(NOT notices MATCHES "MIT License.*CLI11.*BSD-3-Clause.*nlohmann/json.*MIT")
  message(FATAL_ERROR "kelodb's copyright lacks a licence:\n${notices}")
endif()

run(${root}/usr/bin/kelodb --version)
expect_output("kelodb ${VERSION}\n")
kelo_check_consumers(${root}/usr ${WORK})
# The consumers ran the packaged library, not another one on the system.
run(ldd ${WORK}/pc-consumer)
if(NOT OUT MATCHES "libKELODesktopDB\\.so\\.1 => ${root}/[^ ]*/libKELODesktopDB\\.so\\.1")
  message(FATAL_ERROR "the pkg-config consumer does not load the packaged library:\n${OUT}")
endif()

find_program(LINTIAN lintian)
if(LINTIAN)
  # What is left, and why: CPack's own maintainer scripts call ldconfig
  # beside the trigger; a first upload to Debian would close its ITP bug.
  execute_process(COMMAND ${LINTIAN} ${debs} COMMAND sort OUTPUT_VARIABLE OUT ERROR_QUIET)
  message(STATUS "lintian:\n${OUT}")
  expect_output("W: kelodb: initial-upload-closes-no-bugs [usr/share/doc/kelodb/changelog.Debian.gz:1]
W: libkelodesktopdb-dev: initial-upload-closes-no-bugs [usr/share/doc/libkelodesktopdb-dev/changelog.Debian.gz:1]
W: libkelodesktopdb1: initial-upload-closes-no-bugs [usr/share/doc/libkelodesktopdb1/changelog.Debian.gz:1]
W: libkelodesktopdb1: maintscript-calls-ldconfig [postinst]
W: libkelodesktopdb1: maintscript-calls-ldconfig [postrm]
")
else()
  message(STATUS "lintian is not installed (scripts/setup.sh packages installs it): not run")
endif()
file(REMOVE_RECURSE ${WORK})
