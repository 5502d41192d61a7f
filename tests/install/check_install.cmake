# Installs the build into a fresh prefix, then builds and runs a consumer
# against it: once through find_package, once through pkg-config.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DLIBDIR=... -DCXX=...
#         -DGENERATOR=... [-DPKG_CONFIG=...] [-DCXX_FLAGS=...] [-DLINK_FLAGS=...]
#         -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/consumers.cmake)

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

# The installed tool finds what the consumer saved.
run(${prefix}/bin/kelodb lookup --dir ${WORK}/store1 ${WORK}/store1/report.txt /backup/report.txt)
if(NOT OUT MATCHES "stored:   mod [0-9-]+T[0-9:.]+Z  aux1 42\n.*changed:  no\n")
  message(FATAL_ERROR "kelodb lookup:\n${OUT}")
endif()
run(${prefix}/bin/kelodb check --dir ${WORK}/store1)

file(REMOVE_RECURSE ${WORK})
