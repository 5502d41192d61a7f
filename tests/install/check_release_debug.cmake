# The Release build that the Windows SDK is made from, as the README makes
# it (the library alone, tests off), installed stripped: its debug file
# holds the library's own line tables.
#   cmake -DSOURCE_DIR= -DWORK= -DGDB= -DGENERATOR= -DJOBS= -P check_release_debug.cmake
include(${CMAKE_CURRENT_LIST_DIR}/debug_lines.cmake)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release -DKELO_TESTS=OFF)
run(${CMAKE_COMMAND} --build ${WORK}/build --target KELODesktopDB --parallel ${JOBS})
run(${CMAKE_COMMAND} --install ${WORK}/build --component runtime --prefix ${WORK}/install)
kelo_expect_debug_lines(${GDB} ${WORK}/install/bin/KELODesktopDB.dll)
file(REMOVE_RECURSE ${WORK})
