# Install step: moves the debug information of an installed binary into
# BINARY.debug beside it, strips the binary and links the two by
# .gnu_debuglink (gdb and WinDbg's DWARF readers follow it).
#   set(KELO_OBJCOPY ...) set(KELO_INSTALLED bin/NAME) include(split_debug.cmake)
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KELO_INSTALLED}")
get_filename_component(dir "${bin}" DIRECTORY)
get_filename_component(name "${bin}" NAME)
foreach(step "--only-keep-debug;${name};${name}.debug" "--strip-all;--add-gnu-debuglink=${name}.debug;${name}")
  execute_process(COMMAND "${KELO_OBJCOPY}" ${step} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy ${step} failed: ${err}")
  endif()
endforeach()
message(STATUS "Stripped: ${bin} (debug information in ${name}.debug)")
# In install_manifest.txt, so that an uninstall by the manifest removes it.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${bin}.debug")
