# Installs the build into a fresh prefix, then builds and runs a consumer
# against it: once through find_package, once through pkg-config.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DLIBDIR=... -DCXX=...
#         -DGENERATOR=... [-DPKG_CONFIG=...] [-DCXX_FLAGS=...] [-DLINK_FLAGS=...]
#         -P check_install.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_output text)
  if(NOT OUT STREQUAL text)
    message(FATAL_ERROR "expected:\n${text}\ngot:\n${OUT}")
  endif()
endfunction()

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

set(expected "${WORK}/store1/report.txt: aux1 42, 18 bytes, unchanged\nHello KELO Desktop World, arg:1\n")

# find_package
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK}/cmake-build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
file(MAKE_DIRECTORY ${WORK}/store1)
run(${WORK}/cmake-build/consumer ${WORK}/store1)
expect_output("${expected}")

# The installed tool finds what the consumer saved.
run(${prefix}/bin/kelodb lookup --dir ${WORK}/store1 ${WORK}/store1/report.txt /backup/report.txt)
if(NOT OUT MATCHES "stored:   mod [0-9-]+T[0-9:.]+Z  aux1 42\n.*changed:  no\n")
  message(FATAL_ERROR "kelodb lookup:\n${OUT}")
endif()
run(${prefix}/bin/kelodb check --dir ${WORK}/store1)

# pkg-config (scripts/setup.sh installs it)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found: the pkg-config consumer cannot be built")
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs KELODesktopDB)
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS} ${OUT} ${LINK_FLAGS}")
run(${PKG_CONFIG} --variable=libdir KELODesktopDB)
string(STRIP "${OUT}" libdir)
run(${CXX} -std=c++17 ${SOURCE_DIR}/tests/install/consumer/main.cpp ${flags} -Wl,-rpath,${libdir}
  -o ${WORK}/pc-consumer)
string(REPLACE store1 store2 expected "${expected}")
file(MAKE_DIRECTORY ${WORK}/store2)
run(${WORK}/pc-consumer ${WORK}/store2)
expect_output("${expected}")
file(REMOVE_RECURSE ${WORK})
