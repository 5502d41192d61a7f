# The Windows build's extras for its SDK: version resources, an import
# library for Microsoft's linker made from the .def beside the MinGW one, and
# an install rule that strips a binary and keeps its debug information in a
# file beside it (linked by .gnu_debuglink).
enable_language(RC)

# A VERSIONINFO resource for TARGET, whose file is FILE.
function(kelo_version_resource target file type description)
  set(KELO_RC_FILE ${file})
  set(KELO_RC_TYPE ${type})
  set(KELO_RC_DESCRIPTION "${description}")
  get_filename_component(KELO_RC_INTERNAL ${file} NAME_WE)
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
kelo_version_resource(KELODesktopDB KELODesktopDB.dll VFT_DLL "KELODesktopDB upload record store")

# The import library for Microsoft's linker (link.exe, lld-link), from the
# same .def the DLL is linked with, so both name the same exports.
find_program(KELO_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(KELO_DEF ${PROJECT_SOURCE_DIR}/cmake/KELODesktopDB.def)
set(KELO_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/KELODesktopDB.lib)
add_custom_command(OUTPUT ${KELO_MSVC_IMPLIB}
  COMMAND ${KELO_DLLTOOL} -m i386:x86-64 -d ${KELO_DEF} -l ${KELO_MSVC_IMPLIB}
  DEPENDS ${KELO_DEF} COMMENT "Making KELODesktopDB.lib for Microsoft's linker" VERBATIM)
add_custom_target(kelo_msvc_implib ALL DEPENDS ${KELO_MSVC_IMPLIB})

# An install rule that splits an installed binary's debug information off;
# call it after the binary's own rule (install rules run in order).
function(kelo_install_split_debug file component)
  install(CODE "set(KELO_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(KELO_INSTALLED \"${file}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake\")" COMPONENT ${component})
endfunction()
