# The shipped library holds none of the tests' switches, exported or not:
# they are linked only into test programs.
execute_process(COMMAND ${NM} -C ${LIB} OUTPUT_VARIABLE all RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
# The library's own internal names show, or the absence below proves nothing.
string(FIND "${all}" " kelo_store_save(" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${NM} lists no internal names of ${LIB}: nothing to look for switches in")
endif()
foreach(name kelo_scan_cache_switch kelo_scan_cache_bytes fault_arm fault_reset fault_pretend_end)
  string(FIND "${all}" " ${name}(" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${LIB} holds the test switch ${name}")
  endif()
endforeach()
message(STATUS "no test switches in ${LIB}")
