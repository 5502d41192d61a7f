# What the install and package checks share: running a command, and the
# consumer built against an installed prefix, once through find_package and
# once through pkg-config, each run in a fresh store.
#   include(consumers.cmake)
#   kelo_check_consumers(PREFIX WORK)   with SOURCE_DIR, CXX, GENERATOR, PKG_CONFIG,
#                                       CXX_FLAGS and LINK_FLAGS set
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

function(kelo_check_consumers prefix work)
  set(expected "${work}/store1/report.txt: aux1 42, 18 bytes, unchanged\nHello KELO Desktop World, arg:1\n")
  # find_package
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${work}/cmake-build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  run(${CMAKE_COMMAND} --build ${work}/cmake-build)
  file(MAKE_DIRECTORY ${work}/store1)
  run(${work}/cmake-build/my_client ${work}/store1)
  expect_output("${expected}")

  # pkg-config (scripts/setup.sh installs it)
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config not found: the pkg-config consumer cannot be built")
  endif()
  file(GLOB_RECURSE pc ${prefix}/*/KELODesktopDB.pc)
  get_filename_component(pc_dir "${pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(${PKG_CONFIG} --cflags --libs KELODesktopDB)
  separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS} ${OUT} ${LINK_FLAGS}")
  run(${PKG_CONFIG} --variable=libdir KELODesktopDB)
  string(STRIP "${OUT}" libdir)
  run(${CXX} -std=c++17 ${SOURCE_DIR}/tests/install/consumer/main.cpp ${flags} -Wl,-rpath,${libdir}
    -o ${work}/pc-consumer)
  string(REPLACE store1 store2 expected "${expected}")
  file(MAKE_DIRECTORY ${work}/store2)
  run(${work}/pc-consumer ${work}/store2)
  expect_output("${expected}")
endfunction()
