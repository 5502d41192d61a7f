# The names clang's Microsoft mangler emits for the public header's seven
# entry points (what the client object imports) are seven of the decorated
# names in the DLL's export table, and the client program, when given,
# imports all seven from the DLL by those names.
#   cmake -DNM=llvm-nm -DOBJDUMP=objdump -DOBJ=client.obj [-DEXE=client.exe] -DLIB=KELODesktopDB.dll -P check_msvc_names.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${NM} --undefined-only --format=just-symbols ${OBJ} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "llvm-nm failed on ${OBJ}")
endif()
string(REGEX MATCHALL "\\?[^\n]+" emitted "${nm_out}")
list(SORT emitted)

include(${CMAKE_CURRENT_LIST_DIR}/../dll_exports.cmake)
kelo_dll_exports(${LIB} dll_out rows exported)
# The decorated names: Microsoft's begin with "?".
list(FILTER exported INCLUDE REGEX "^\\?")

list(LENGTH emitted n)
set(missing ${emitted})
list(REMOVE_ITEM missing ${exported})
# WIDE, when given, is how the client's wide-string parameters are decorated
# ("_W" for wchar_t, "G" for unsigned short).
set(wrong_wide "")
if(WIDE)
  foreach(name ${emitted})
    if(name MATCHES "PEB" AND NOT name MATCHES "PEB${WIDE}")
      list(APPEND wrong_wide ${name})
    endif()
  endforeach()
endif()
if(NOT n EQUAL 7 OR missing OR wrong_wide)
  string(REPLACE ";" "\n  " e "${emitted}")
  string(REPLACE ";" "\n  " x "${exported}")
  message(FATAL_ERROR "the compiler's names and the DLL's differ:\nemitted by clang:\n  ${e}\nexported by the DLL:\n  ${x}")
endif()

# The program's import table: the seven names under KELODesktopDB.dll.
if(NOT EXE)
  message(STATUS "clang's Microsoft names are seven of the DLL's decorated exports")
  return()
endif()
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE exe_out RESULT_VARIABLE rc)
string(FIND "${exe_out}" "DLL Name: KELODesktopDB.dll" at)
if(NOT rc EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "${EXE} does not import from KELODesktopDB.dll")
endif()
string(SUBSTRING "${exe_out}" ${at} -1 imports)
string(FIND "${imports}" "\n\n" end)
string(SUBSTRING "${imports}" 0 ${end} imports)
string(APPEND imports "\n")
foreach(name ${emitted})
  string(FIND "${imports}" " ${name}\n" found)
  if(found LESS 0)
    message(FATAL_ERROR "${EXE} does not import ${name} from KELODesktopDB.dll:\n${imports}")
  endif()
endforeach()
message(STATUS "clang's Microsoft names are the DLL's seven decorated exports, imported at load time")
