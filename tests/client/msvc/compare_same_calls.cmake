# The same calls on both sides: the Linux reference writer and the
# Microsoft-ABI client under Wine, each in a directory whose name is not
# ASCII; their DB, TOC and names files must be the same bytes, and their dumps
# the same text up to the line ends.
#   cmake -DWRITER=linux-writer -DCLIENT=client.exe -DWINE_RUN=wine-run.sh -DWORK=dir -P compare_same_calls.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT WRITER OR NOT EXISTS "${WRITER}")
  message(FATAL_ERROR "no Linux reference writer at '${WRITER}': configure this build with "
    "-DKELO_LINUX_WRITER=<Linux build>/tests/client/kelo_same_calls_writer (scripts/test-windows.sh does)")
endif()

set(name "same calls åß €")
set(linux_dir "${WORK}/linux/${name}")
set(windows_dir "${WORK}/windows/${name}")
foreach(d "${linux_dir}" "${windows_dir}")
  file(REMOVE_RECURSE "${d}")
  file(MAKE_DIRECTORY "${d}")
endforeach()

execute_process(COMMAND "${WRITER}" "${linux_dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Linux writer failed (${rc}):\n${out}")
endif()
execute_process(COMMAND /bin/sh "${WINE_RUN}" "${CLIENT}" WORKING_DIRECTORY "${windows_dir}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Microsoft-ABI client failed (${rc})")
endif()

set(differ "")
foreach(f KELO_UPLOAD_DB.db KELO_UPLOAD_TOC.db KELO_UPLOAD_NAMES.db)
  foreach(side linux windows)
    if(NOT EXISTS "${${side}_dir}/${f}")
      message(FATAL_ERROR "${side} wrote no ${f}")
    endif()
    file(READ "${${side}_dir}/${f}" ${side}_hex HEX)
    file(SIZE "${${side}_dir}/${f}" ${side}_size)
  endforeach()
  if(NOT linux_hex STREQUAL windows_hex)
    string(APPEND differ "${f}: Linux ${linux_size} bytes, Windows ${windows_size} bytes, not the same\n")
  endif()
endforeach()
file(READ "${linux_dir}/KELO_UPLOAD_DB.txt" linux_dump)
file(READ "${windows_dir}/KELO_UPLOAD_DB.txt" windows_dump)
string(REPLACE "\r\n" "\n" windows_dump "${windows_dump}")
if(NOT linux_dump STREQUAL windows_dump)
  string(APPEND differ "KELO_UPLOAD_DB.txt differs:\n--- Linux\n${linux_dump}--- Windows\n${windows_dump}")
endif()
if(differ)
  message(FATAL_ERROR "${differ}")
endif()
message(STATUS "the same store bytes and dump on Linux and under Wine")
