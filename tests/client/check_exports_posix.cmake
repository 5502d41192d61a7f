# The dynamic symbol table defines exactly the seven entry points.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(want
  _Z13desktopDBMaini
  _Z19kelo_dump_upload_dbi
  _Z23kelo_write_db_logstringPKDs
  _Z23set_upload_db_log_leveli
  _Z24set_upload_db_config_dirPKDs
  _Z27kelo_lookup_upload_record_lPKDsPKcPmS3_S3_S3_
  _Z27kelo_save_upload_record_formmmmmPKDsPKc)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "exports differ:\n got: ${names}\nwant: ${want}")
endif()
message(STATUS "exports: the seven entry points")
