# The shipped library (the build tree's, unstripped) holds no switch of the
# tests. Every list below is derived, none kept by hand:
# - no name that the tests' own library (kelo_testing) defines;
# - on ELF: no dynamic export but the entry points of cmake/exports.map, and
#   no function that no entry point reaches, as the linker's garbage
#   collection finds them in the library's objects built for it.
function(run_nm out)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Defined names of an nm listing, of the given symbol types.
function(defined_names out text types)
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names "")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-fA-F]* +([${types}]) +(.+)$")
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

run_nm(lib_all ${LIB})
defined_names(lib_names "${lib_all}" "A-Za-z")
# The library's own internal names show, or their absence proves nothing.
string(FIND "${lib_all}" " _Z15kelo_store_save" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${NM} lists no internal names of ${LIB}: nothing to look for switches in")
endif()

# What the tests' library defines for itself (weak template copies aside).
run_nm(testing_all --defined-only ${TESTING})
defined_names(testing_names "${testing_all}" "TDBR")
# PE has no weak copies: the standard library's template instances and
# MinGW's .refptr stubs (one per object that refers to a data name) show as
# defined in both; neither is a switch of the tests.
list(FILTER testing_names EXCLUDE REGEX "^(\\.|_ZNSt|_ZNKSt|_ZSt|__)")
list(LENGTH testing_names n)
if(n EQUAL 0)
  message(FATAL_ERROR "${NM} lists no names of ${TESTING}")
endif()
set(found "")
foreach(name ${testing_names})
  list(FIND lib_names "${name}" at)
  if(NOT at EQUAL -1)
    list(APPEND found "${name}")
  endif()
endforeach()
string(REPLACE ";" " " shown "${testing_names}")
message(STATUS "derived from kelo_testing, ${n} names: ${shown}")
if(found)
  message(FATAL_ERROR "${LIB} holds names of the tests: ${found}")
endif()

if(NOT OBJECTS)
  message(STATUS "no test switches in ${LIB}")
  return()
endif()

# The entry points, as the export map names them.
file(READ ${MAP} map)
string(REGEX MATCHALL "\"[^\"]+\"" quoted "${map}")
set(entry_points "")
foreach(q ${quoted})
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" q "${q}")
  if(NOT q STREQUAL "C++")
    list(APPEND entry_points "${q}")
  endif()
endforeach()
run_nm(dynamic -D -C --defined-only ${LIB})
string(REGEX MATCHALL "[^\n]+" lines "${dynamic}")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* +[A-Za-z] +" "" name "${line}")
  list(FIND entry_points "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIB} exports ${name}, which is no entry point of ${MAP}")
  endif()
endforeach()
list(LENGTH entry_points n)
message(STATUS "derived from ${MAP}, ${n} entry points: the only dynamic exports")

# Functions no entry point reaches: sections the linker drops whose
# function is not kept under that name anywhere else (an inline function's
# other copies are dropped too).
string(REPLACE "|" ";" objects "${OBJECTS}")
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CXX} -shared -o ${WORK}/libreach.so ${objects} -Wl,--gc-sections -Wl,--print-gc-sections
  -Wl,--version-script=${MAP} -pthread RESULT_VARIABLE rc OUTPUT_VARIABLE gc ERROR_VARIABLE gc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking ${WORK}/libreach.so failed:\n${gc}")
endif()
run_nm(reach_all ${WORK}/libreach.so)
defined_names(kept "${reach_all}" "A-Za-z")
string(REGEX MATCHALL "removing unused section '\\.text\\.[^' [\n]+" removed "${gc}")
set(unreached "")
foreach(r ${removed})
  string(REGEX REPLACE "^removing unused section '\\.text\\." "" name "${r}")
  list(FIND kept "${name}" at)
  if(at EQUAL -1)
    list(APPEND unreached "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES unreached)
list(LENGTH objects n_objects)
if(unreached)
  string(REPLACE ";" "\n  " shown "${unreached}")
  message(FATAL_ERROR "functions of ${LIB} that no entry point reaches (c++filt names them):\n  ${shown}")
endif()
message(STATUS "derived by the linker from ${n_objects} objects: every function is reached from an entry point")
message(STATUS "no test switches in ${LIB}")
