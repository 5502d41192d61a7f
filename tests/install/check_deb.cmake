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
set(common_doc_files "changelog.Debian.gz\nchangelog.gz\ncopyright")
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
  # In any order: dpkg-deb and CPack order a package's files apart.
  foreach(var OUT files)
    string(REPLACE "\n" ";" ${var} "${${var}}")
    list(SORT ${var})
    string(REPLACE ";" "\n" ${var} "${${var}}")
  endforeach()
  if(NOT OUT STREQUAL files)
    message(FATAL_ERROR "${package}: expected the files\n${files}\ngot\n${OUT}")
  endif()
  run(dpkg-deb -c ${deb})
  string(REGEX MATCHALL "usr/share/doc/${package}/[^\n]+" docs "${OUT}")
  string(REPLACE "usr/share/doc/${package}/" "" docs "${docs}")
  list(SORT docs)
  string(REPLACE ";" "\n" docs "${docs}")
  set(doc_files "${common_doc_files}")
  if(package STREQUAL kelodb)
    set(doc_files "README.md\n${doc_files}")
  endif()
  if(NOT docs STREQUAL doc_files)
    message(FATAL_ERROR "${package}: expected in its doc folder\n${doc_files}\ngot\n${docs}")
  endif()
  run(dpkg-deb -f ${deb} Package Version Section Multi-Arch)
  set(${package}_fields "${OUT}")
  run(dpkg-deb -x ${deb} ${root})
endforeach()

# The library and its -dev package install for several architectures side by side.
foreach(fields "libkelodesktopdb1|libs|Multi-Arch: same\n" "libkelodesktopdb-dev|libdevel|Multi-Arch: same\n"
    "kelodb|utils")
  string(REPLACE "|" ";" fields "${fields}")
  list(GET fields 0 package)
  list(GET fields 1 section)
  set(multiarch "")
  list(LENGTH fields n)
  if(n EQUAL 3)
    list(GET fields 2 multiarch)
  endif()
  if(NOT ${package}_fields STREQUAL "Package: ${package}\nVersion: ${VERSION}-1\nSection: ${section}\n${multiarch}")
    message(FATAL_ERROR "${package}'s fields:\n${${package}_fields}")
  endif()
endforeach()
run(dpkg-deb -f ${PACKAGES}/libkelodesktopdb-dev_${VERSION}-1_${arch}.deb Depends)
expect_output("libkelodesktopdb1 (= ${VERSION}-1)\n")
run(dpkg-deb -e ${PACKAGES}/libkelodesktopdb1_${VERSION}-1_${arch}.deb ${WORK}/control)
file(READ ${WORK}/control/shlibs OUT)
expect_output("libKELODesktopDB 1 libkelodesktopdb1 (>= ${VERSION}-1)\n")
file(READ ${WORK}/control/triggers OUT)
expect_output("activate-noawait ldconfig\n")
# The trigger runs ldconfig: no maintainer script calls it again.
file(GLOB scripts ${WORK}/control/pre* ${WORK}/control/post*)
if(scripts)
  message(FATAL_ERROR "libkelodesktopdb1 has maintainer scripts: ${scripts}")
endif()
# The symbols file names exactly what the library exports, each since 1.0.0.
run(nm -D --defined-only ${root}/${lib}/libKELODesktopDB.so.1.0.0)
string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" exported "${OUT}")
list(TRANSFORM exported REPLACE "^[0-9a-f]+ T " " ")
list(TRANSFORM exported APPEND "@Base 1.0.0")
list(SORT exported)
list(JOIN exported "\n" exported)
file(READ ${WORK}/control/symbols OUT)
expect_output("libKELODesktopDB.so.1 libkelodesktopdb1 #MINVER#
* Build-Depends-Package: libkelodesktopdb-dev
${exported}
")
run(objdump -p ${root}/${lib}/libKELODesktopDB.so.1.0.0)
if(NOT OUT MATCHES "SONAME +libKELODesktopDB\\.so\\.1\n")
  message(FATAL_ERROR "no SONAME libKELODesktopDB.so.1:\n${OUT}")
endif()
# Built hardened: relocations read-only after load, all of them bound at
# load, the stack protected, buffer calls checked; no compiler's name left.
foreach(binary ${lib}/libKELODesktopDB.so.1.0.0 usr/bin/kelodb)
  run(readelf -dlSW --dyn-syms ${root}/${binary})
  foreach(sign "GNU_RELRO" "\\(FLAGS\\) +BIND_NOW" "__stack_chk_fail" "__[a-z]+_chk@")
    if(NOT OUT MATCHES "${sign}")
      message(FATAL_ERROR "${binary} is not hardened: no ${sign} in\n${OUT}")
    endif()
  endforeach()
  if(OUT MATCHES "\\.comment")
    message(FATAL_ERROR "${binary} keeps its .comment section")
  endif()
endforeach()
# The manual page names the version and the changelog's date for it.
execute_process(COMMAND gzip -dc ${root}/usr/share/man/man1/kelodb.1.gz OUTPUT_VARIABLE OUT)
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md heading REGEX "^## ${VERSION} ")
string(REGEX REPLACE ".*\\((.*)\\)" "\\1" date "${heading}")
if(NOT OUT MATCHES "^\\.TH KELODB 1 \"${date}\" \"KELODesktopDB ${VERSION}\" ")
  message(FATAL_ERROR "the manual page's .TH does not give ${VERSION} of ${date}:\n${OUT}")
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
  # Every tag, the pedantic and informational ones included. What is left,
  # and why: a first upload to Debian would close its ITP bug.
  execute_process(COMMAND ${LINTIAN} --pedantic --display-info ${debs} COMMAND sort OUTPUT_VARIABLE OUT ERROR_QUIET)
  message(STATUS "lintian:\n${OUT}")
  expect_output("W: kelodb: initial-upload-closes-no-bugs [usr/share/doc/kelodb/changelog.Debian.gz:1]
W: libkelodesktopdb-dev: initial-upload-closes-no-bugs [usr/share/doc/libkelodesktopdb-dev/changelog.Debian.gz:1]
W: libkelodesktopdb1: initial-upload-closes-no-bugs [usr/share/doc/libkelodesktopdb1/changelog.Debian.gz:1]
")
else()
  message(STATUS "lintian is not installed (scripts/setup.sh packages installs it): not run")
endif()
file(REMOVE_RECURSE ${WORK})
