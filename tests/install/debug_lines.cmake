# Checks that gdb, given only a stripped DLL, finds its exported greeting's
# source file and line through the DLL's .gnu_debuglink, as a developer
# debugging a crash in the SDK's DLL would.
#   include(debug_lines.cmake) kelo_expect_debug_lines(GDB DLL)
function(kelo_expect_debug_lines gdb dll)
  execute_process(COMMAND ${gdb} -batch -nx -ex "info line desktopDBMain" ${dll}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Line [0-9]+ of \"[^\"]*/src/boundary/greeting\\.cpp\"")
    message(FATAL_ERROR "gdb finds no source line of desktopDBMain in ${dll} (${rc}):\n${out}\n${err}")
  endif()
  string(REGEX MATCH "Line [0-9]+ of \"[^\"]*\"" line "${out}")
  message(STATUS "desktopDBMain: ${line}")
endfunction()
