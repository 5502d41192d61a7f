# The shipped library holds none of the tests' switches, exported or not:
# they are linked only into test programs.
execute_process(COMMAND ${NM} -C ${LIB} OUTPUT_VARIABLE all RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
foreach(name kelo_scan_cache_switch kelo_scan_cache_bytes fault_arm fault_reset fault_pretend_end)
  string(FIND "${all}" " ${name}(" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${LIB} holds the test switch ${name}")
  endif()
endforeach()
message(STATUS "no test switches in ${LIB}")
