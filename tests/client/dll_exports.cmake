# The export table of a DLL as `objdump -p` prints it, for the scripts that
# check what the DLL exports. Needs OBJDUMP.
#   kelo_dll_exports(LIB TEXT ROWS NAMES)
# sets TEXT to objdump's whole output, ROWS to the rows of the
# "[Ordinal/Name Pointer] Table" section (each "[ N] name") and NAMES to
# their names, sorted.
function(kelo_dll_exports lib text_var rows_var names_var)
  execute_process(COMMAND ${OBJDUMP} -p ${lib} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${lib}")
  endif()
  # The section ends at its blank line.
  string(FIND "${out}" "[Ordinal/Name Pointer] Table" at)
  if(at LESS 0)
    message(FATAL_ERROR "no export name table in ${lib}")
  endif()
  string(SUBSTRING "${out}" ${at} -1 table)
  string(FIND "${table}" "\n\n" end)
  if(end GREATER 0)
    string(SUBSTRING "${table}" 0 ${end} table)
  endif()
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
  set(names "")
  foreach(row ${rows})
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  set(${text_var} "${out}" PARENT_SCOPE)
  set(${rows_var} "${rows}" PARENT_SCOPE)
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()
