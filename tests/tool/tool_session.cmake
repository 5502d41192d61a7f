# One short kelodb session, the way a user types it: save, lookup, check,
# dump, stats. Runs on every platform, under Wine too, where each process
# start is slow; the full tests are in kelodb_tests.
#   cmake -DKELODB=... -DWORK=... [-DEMULATOR=a|b] -P tool_session.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
function(kelodb expect_rc)
  execute_process(COMMAND ${emulator} ${KELODB} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "kelodb ${ARGN}: exit ${rc}, not ${expect_rc}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()
function(expect pattern)
  if(NOT OUT MATCHES "${pattern}")
    message(FATAL_ERROR "expected to match: ${pattern}\ngot:\n${OUT}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/a.txt "twelve bytes")
# A remote path that is not ASCII: UTF-8 on the command line on every system.
set(remote "/r/ä.txt")

kelodb(0 save --dir ${WORK} ${WORK}/a.txt ${remote} --aux1 9 --upload-time 2009-03-03T16:05:09Z)
kelodb(0 lookup --dir ${WORK} ${WORK}/a.txt ${remote})
expect("remote:   ${remote}\nstored:   mod [0-9-]+T[0-9:.]+Z  aux1 9\ncurrent:  mod [0-9-]+T[0-9:.]+Z  size 12\nchanged:  no\n$")
kelodb(1 lookup --dir ${WORK} ${WORK}/a.txt /r/other)
kelodb(0 check --dir ${WORK})
expect("sound\n$")
kelodb(0 dump --dir ${WORK})
file(READ ${WORK}/KELO_UPLOAD_DB.txt dump)
if(NOT OUT STREQUAL dump)
  message(FATAL_ERROR "dump printed:\n${OUT}\nbut the file holds:\n${dump}")
endif()
expect("==> ${remote} ofs:4, mod:.*, siz:12, uploaded at:2009-3-3 16:5")
kelodb(0 stats --dir ${WORK} --json)
expect("\"upload_records\":1,\"distinct_local_paths\":1,\"distinct_remote_paths\":1}")
file(REMOVE_RECURSE ${WORK})
