# kelodb.exe on a console. Wine gives a program started on a terminal a
# console, so the tool runs on the pseudo-terminal of `script`: its text must
# arrive as its characters, not as its UTF-8 bytes read in the console's code
# page ("RÃ©sumÃ©"). What the console draws between characters (cursor moves
# for spaces, cursor hiding) is left out of the comparison, spaces with it.
#   cmake -DKELODB=kelodb.exe -DWINE_RUN=wine-run.sh -P console_session.cmake
cmake_minimum_required(VERSION 3.20)
find_program(SCRIPT script REQUIRED)
string(ASCII 27 esc)
set(dir "Résumé 日本")

function(on_console args want)
  execute_process(COMMAND ${SCRIPT} -qec "sh '${WINE_RUN}' '${KELODB}' ${args}" /dev/null
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REGEX REPLACE "${esc}\\[[0-9;?]*[A-Za-z]" "" text "${out}")
  string(REGEX REPLACE "[ \r\n]" "" text "${text}")
  string(REGEX REPLACE "[ \r\n]" "" want "${want}")
  if(NOT text STREQUAL want)
    message(FATAL_ERROR "kelodb ${args} on a console (${rc}):\nwant: ${want}\ngot:  ${text}\nraw:  ${out}${err}")
  endif()
endfunction()

# Standard output (JSON) and standard error (plain), each on the console.
on_console("--json --dir '${dir}' list" "{\"version\":1,\"command\":\"list\",\"error\":\"no such directory: ${dir}\"}")
on_console("--dir '${dir}' list" "kelodb list: no such directory: ${dir}")
message(STATUS "kelodb's text reaches a console as its characters")
