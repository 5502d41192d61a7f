# Installs the build into a fresh prefix, then builds and runs a consumer
# against it: once through find_package, once through pkg-config. Then, as
# the README says, into $HOME/kelo with the README's own consumer commands.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DLIBDIR=... -DCXX=...
#         -DGENERATOR=... [-DPKG_CONFIG=...] [-DCXX_FLAGS=...] [-DLINK_FLAGS=...]
#         -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../readme_block.cmake)
set(readme ${SOURCE_DIR}/README.md)
set(packaging_page ${SOURCE_DIR}/docs/packaging.md)
set(api_page ${SOURCE_DIR}/docs/api.md)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f include/KELODesktopDB.h bin/kelodb ${LIBDIR}/libKELODesktopDB.so ${LIBDIR}/libKELODesktopDB.so.1
    ${LIBDIR}/libKELODesktopDB.so.1.0.0 ${LIBDIR}/cmake/KELODesktopDB/KELODesktopDBConfig.cmake
    ${LIBDIR}/cmake/KELODesktopDB/KELODesktopDBConfigVersion.cmake ${LIBDIR}/pkgconfig/KELODesktopDB.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The library names its SOVERSION.
run(objdump -p ${prefix}/${LIBDIR}/libKELODesktopDB.so.1.0.0)
if(NOT OUT MATCHES "SONAME +libKELODesktopDB\\.so\\.1\n")
  message(FATAL_ERROR "no SONAME libKELODesktopDB.so.1:\n${OUT}")
endif()

kelo_check_consumers(${prefix} ${WORK})
# A save the library refuses: the consumer says why, from the log.
file(MAKE_DIRECTORY ${WORK}/store-refused/KELO_UPLOAD_DB.db)
execute_process(COMMAND ${WORK}/cmake-build/my_client ${WORK}/store-refused OUTPUT_VARIABLE OUT ERROR_QUIET
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "the consumer's refused save exited ${rc}")
endif()
expect_output("not saved: ERROR: Cannot open ${WORK}/store-refused/KELO_UPLOAD_DB.db\n")

# The installed tool finds what the consumer saved.
run(${prefix}/bin/kelodb lookup --dir ${WORK}/store1 ${WORK}/store1/report.txt /backup/report.txt)
if(NOT OUT MATCHES "stored:   mod [0-9-]+T[0-9:.]+Z  aux1 42\n.*changed:  no\n")
  message(FATAL_ERROR "kelodb lookup:\n${OUT}")
endif()
run(${prefix}/bin/kelodb check --dir ${WORK}/store1)

# The README shows the consumer's two files as they are.
foreach(f main.cpp CMakeLists.txt)
  kelo_readme_block(${readme} "<!-- tested by kelo_install: the same text as tests/install/consumer/${f} -->" block)
  file(READ ${SOURCE_DIR}/tests/install/consumer/${f} OUT)
  expect_output("${block}")
endforeach()

# The reference's client, as the page shows it, built against the prefix and
# run as the page runs it: it prints the log line that says why a call
# returned 0. The pair's key depends on the folder: it is masked.
kelo_readme_block(${api_page} "<!-- tested by kelo_install: the same text as tests/install/why_client/main.cpp -->" block)
file(READ ${SOURCE_DIR}/tests/install/why_client/main.cpp OUT)
expect_output("${block}")
separate_arguments(why_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
run(${CXX} -std=c++17 ${SOURCE_DIR}/tests/install/why_client/main.cpp -I${prefix}/include ${why_flags}
  -L${prefix}/${LIBDIR} -lKELODesktopDB -Wl,-rpath,${prefix}/${LIBDIR} -o ${WORK}/why_client)
kelo_readme_block(${api_page} "<!-- tested by kelo_install: why-client -->" session)
file(MAKE_DIRECTORY ${WORK}/s)
file(WRITE ${WORK}/s/a.txt "a\n")
string(REPLACE ";" "<semicolon>" lines "${session}")
string(REPLACE "\n" ";" lines "${lines}")
set(got "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^\\$ (.*)$")
    continue()
  endif()
  string(REPLACE "<semicolon>" ";" command "${CMAKE_MATCH_1}")
  string(REPLACE "/tmp/s" "${WORK}/s" command "${command}")
  string(REPLACE "why_client" "${WORK}/why_client" command "${command}")
  execute_process(COMMAND bash -c "${command}" OUTPUT_VARIABLE out ERROR_QUIET)
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(APPEND got "${line}\n${out}")
endforeach()
string(REPLACE "${WORK}/s" "/tmp/s" got "${got}")
set(key_pattern "hash:[0-9]+_[0-9]+_[0-9]+_[0-9]+_[0-9]+")
string(REGEX REPLACE "${key_pattern}" "hash:<key>" got "${got}")
string(REGEX REPLACE "${key_pattern}" "hash:<key>" session "${session}")
if(NOT got STREQUAL session)
  message(FATAL_ERROR "the reference's client session printed:\n${got}\nthe page shows:\n${session}")
endif()

# The README's commands, typed as they are, with HOME in this test's folder.
# A sanitizer build's library needs its flags at link time, which the
# README's commands do not give.
if(CXX_FLAGS STREQUAL "" AND LINK_FLAGS STREQUAL "")
  set(home ${WORK}/home)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${home}/kelo)
  file(COPY ${SOURCE_DIR}/tests/install/consumer/ DESTINATION ${home}/my_client)
  foreach(key cmake pkg-config)
    kelo_readme_block(${readme} "<!-- tested by kelo_install: consumer-${key} -->" commands)
    run(env HOME=${home} CXX=${CXX} PATH=$ENV{PATH} bash -e -c "${commands}")
    if(NOT OUT MATCHES "${home}/my_client/store2?/report.txt: aux1 42, 18 bytes, unchanged\nHello KELO Desktop World, arg:1\n$")
      message(FATAL_ERROR "the README's ${key} commands printed:\n${OUT}")
    endif()
  endforeach()
else()
  message(STATUS "the README's consumer commands: not run with this build's flags (${CXX_FLAGS} ${LINK_FLAGS})")
endif()

# The packaging page's uninstall, in a folder where its "build" is this
# build: the prefix of the last install keeps no file.
kelo_readme_block(${packaging_page} "<!-- tested by kelo_install: uninstall -->" commands)
file(STRINGS ${BUILD_DIR}/install_manifest.txt installed LIMIT_COUNT 1)
string(REGEX REPLACE "/(bin|include|lib|share)/.*" "" last_prefix "${installed}")
file(MAKE_DIRECTORY ${WORK}/uninstall)
file(CREATE_LINK ${BUILD_DIR} ${WORK}/uninstall/build SYMBOLIC)
execute_process(COMMAND bash -e -c "${commands}" WORKING_DIRECTORY ${WORK}/uninstall RESULT_VARIABLE rc)
file(GLOB_RECURSE left ${last_prefix}/*)
# Nor the folders that only this project's files were in.
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${last_prefix}/*)
foreach(folder IN LISTS folders)
  if(folder MATCHES "/cmake/KELODesktopDB$|/share/doc/[^/]+$")
    list(APPEND left ${folder})
  endif()
endforeach()
if(NOT rc EQUAL 0 OR left)
  message(FATAL_ERROR "the README's uninstall (exit ${rc}) left:\n${left}")
endif()

file(REMOVE_RECURSE ${WORK})
