# The DLL exports the seven entry points under Microsoft's and GCC's names,
# and the four that take wide strings under Microsoft's names for a client
# whose wchar_t is unsigned short: eighteen names and nothing else, and imports only from system DLLs: no
# MinGW runtime DLL has to travel with it.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/dll_exports.cmake)
kelo_dll_exports(${LIB} out rows names)
set(want
  "?desktopDBMain@@YAPEADH@Z"
  "?kelo_dump_upload_db@@YAHH@Z"
  "?kelo_lookup_upload_record_l@@YAHPEBGPEBDPEA_K222@Z"
  "?kelo_lookup_upload_record_l@@YAHPEB_WPEBDPEA_K222@Z"
  "?kelo_save_upload_record_for@@YAH_K0000PEBGPEBD@Z"
  "?kelo_save_upload_record_for@@YAH_K0000PEB_WPEBD@Z"
  "?kelo_write_db_logstring@@YAHPEBG@Z"
  "?kelo_write_db_logstring@@YAHPEB_W@Z"
  "?set_upload_db_config_dir@@YAHPEBG@Z"
  "?set_upload_db_config_dir@@YAHPEB_W@Z"
  "?set_upload_db_log_level@@YAHH@Z"
  _Z13desktopDBMaini
  _Z19kelo_dump_upload_dbi
  _Z23kelo_write_db_logstringPKw
  _Z23set_upload_db_log_leveli
  _Z24set_upload_db_config_dirPKw
  _Z27kelo_lookup_upload_record_lPKwPKcPyS3_S3_S3_
  _Z27kelo_save_upload_record_foryyyyyPKwPKc)
if(NOT names STREQUAL want)
  string(REPLACE ";" "\n  " got_text "${names}")
  string(REPLACE ";" "\n  " want_text "${want}")
  message(FATAL_ERROR "exports differ:\ngot:\n  ${got_text}\nwant:\n  ${want_text}")
endif()

# Each Microsoft name is an alias: it leads to the same code as the GCC name
# of the same entry point.
string(REGEX MATCHALL "\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] [0-9a-fA-F]+ Export RVA" rva_rows "${out}")
foreach(row ${rva_rows})
  string(REGEX REPLACE "^\\[ *([0-9]+)\\].* ([0-9a-fA-F]+) Export RVA$" "\\1;\\2" pair "${row}")
  list(GET pair 0 index)
  list(GET pair 1 rva)
  set(rva_${index} ${rva})
endforeach()
foreach(row ${rows})
  string(REGEX REPLACE "^\\[ *([0-9]+)\\] (.*)$" "\\1;\\2" pair "${row}")
  list(GET pair 0 index)
  list(GET pair 1 name)
  set("rva_of_${name}" "${rva_${index}}")
endforeach()
foreach(pair
    "?set_upload_db_config_dir@@YAHPEB_W@Z=_Z24set_upload_db_config_dirPKw"
    "?set_upload_db_log_level@@YAHH@Z=_Z23set_upload_db_log_leveli"
    "?kelo_write_db_logstring@@YAHPEB_W@Z=_Z23kelo_write_db_logstringPKw"
    "?kelo_save_upload_record_for@@YAH_K0000PEB_WPEBD@Z=_Z27kelo_save_upload_record_foryyyyyPKwPKc"
    "?kelo_lookup_upload_record_l@@YAHPEB_WPEBDPEA_K222@Z=_Z27kelo_lookup_upload_record_lPKwPKcPyS3_S3_S3_"
    "?kelo_dump_upload_db@@YAHH@Z=_Z19kelo_dump_upload_dbi"
    "?desktopDBMain@@YAPEADH@Z=_Z13desktopDBMaini"
    "?set_upload_db_config_dir@@YAHPEBG@Z=_Z24set_upload_db_config_dirPKw"
    "?kelo_write_db_logstring@@YAHPEBG@Z=_Z23kelo_write_db_logstringPKw"
    "?kelo_save_upload_record_for@@YAH_K0000PEBGPEBD@Z=_Z27kelo_save_upload_record_foryyyyyPKwPKc"
    "?kelo_lookup_upload_record_l@@YAHPEBGPEBDPEA_K222@Z=_Z27kelo_lookup_upload_record_lPKwPKcPyS3_S3_S3_")
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} ms)
  math(EXPR after "${eq} + 1")
  string(SUBSTRING "${pair}" ${after} -1 gcc)
  if("${rva_of_${ms}}" STREQUAL "" OR NOT "${rva_of_${ms}}" STREQUAL "${rva_of_${gcc}}")
    message(FATAL_ERROR "${ms} leads to RVA '${rva_of_${ms}}', ${gcc} to '${rva_of_${gcc}}'")
  endif()
endforeach()

# Imports: only DLLs that every Windows installation has.
string(REGEX MATCHALL "DLL Name: [^\n]+" dll_rows "${out}")
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll)
if(NOT dll_rows)
  message(FATAL_ERROR "no import table in ${LIB}")
endif()
foreach(row ${dll_rows})
  string(REGEX REPLACE "^DLL Name: *" "" dll "${row}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${LIB} imports ${dll}, which is not a system DLL")
  endif()
endforeach()
message(STATUS "exports: the eighteen names; imports: system DLLs only")
