# The Windows SDK as a developer gets it: cpack's zip of `cmake --install`,
# unpacked into a fresh folder. Checks its files, that the binaries are
# stripped and linked to their debug files, that gdb finds the DLL's source
# lines through that link, their version resources (read
# back through Windows' own calls under Wine), then builds against it a
# Microsoft-ABI client (clang and lld-link, through find_package) and a
# MinGW client, and runs both under Wine.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK= -DVERSION= -DCONFIG= -DOBJDUMP= -DWINE_RUN=
#         -DVERSION_INFO= -DWRITER= -DKERNEL32= -DGENERATOR= -DGDB= -P check_win_sdk.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  set(OUT "${out}" PARENT_SCOPE)
endfunction()
function(expect what text)
  if(NOT OUT STREQUAL text)
    message(FATAL_ERROR "${what}: expected\n${text}\ngot\n${OUT}")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/../readme_block.cmake)

# Every program runs in the build's own Wine prefix, also those built in the
# consumer folders below (wine-run.sh would otherwise make one in each).
set(ENV{KELO_WINEPREFIX} ${BUILD_DIR}/wineprefix)
file(REMOVE_RECURSE ${WORK})
# The Windows install, cpack and uninstall, in that order, as docs/windows.md
# gives them: cpack leaves the install's list of files as it was, and the
# uninstall removes exactly those.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/installed)
file(READ ${BUILD_DIR}/install_manifest.txt installed)
run(cpack -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/packages)
file(READ ${BUILD_DIR}/install_manifest.txt after_cpack)
if(NOT after_cpack STREQUAL installed)
  message(FATAL_ERROR "cpack rewrote install_manifest.txt:\n${after_cpack}")
endif()
kelo_readme_block(${SOURCE_DIR}/docs/packaging.md "<!-- tested by kelo_install: uninstall -->" commands)
file(MAKE_DIRECTORY ${WORK}/uninstall)
file(CREATE_LINK ${BUILD_DIR} ${WORK}/uninstall/build SYMBOLIC)
execute_process(COMMAND bash -e -c "${commands}" WORKING_DIRECTORY ${WORK}/uninstall RESULT_VARIABLE rc)
file(GLOB_RECURSE left ${WORK}/installed/*)
if(NOT rc EQUAL 0 OR left)
  message(FATAL_ERROR "the uninstall after cpack (exit ${rc}) left:\n${left}")
endif()

# A build with debug information is named apart from the release.
set(name KELODesktopDB-${VERSION}-win64)
if(NOT CONFIG MATCHES "^(release|minsizerel)$")
  string(APPEND name -${CONFIG})
endif()
set(zip ${WORK}/packages/${name}.zip)
if(NOT EXISTS ${zip})
  file(GLOB made ${WORK}/packages/*)
  message(FATAL_ERROR "cpack made no ${name}.zip, but: ${made}")
endif()
file(MAKE_DIRECTORY ${WORK}/unpacked)
run(${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${zip})
set(sdk ${WORK}/unpacked/${name})
# The zip CI keeps, beside the build.
file(COPY ${zip} DESTINATION ${BUILD_DIR}/packages)

file(GLOB_RECURSE files RELATIVE ${sdk} ${sdk}/*)
list(SORT files)
string(REPLACE ";" "\n" OUT "${files}")
expect("the SDK's files" "README.txt
bin/KELODesktopDB.dll
bin/KELODesktopDB.dll.debug
bin/kelodb.exe
bin/kelodb.exe.debug
include/KELODesktopDB.h
lib/KELODesktopDB.def
lib/KELODesktopDB.dll.a
lib/KELODesktopDB.lib
lib/cmake/KELODesktopDB/KELODesktopDBConfig.cmake
lib/cmake/KELODesktopDB/KELODesktopDBConfigVersion.cmake
lib/cmake/KELODesktopDB/KELODesktopDBTargets-${CONFIG}.cmake
lib/cmake/KELODesktopDB/KELODesktopDBTargets.cmake
lib/pkgconfig/KELODesktopDB.pc
share/doc/KELODesktopDB/CHANGELOG.md
share/doc/KELODesktopDB/LICENSE.txt
share/doc/KELODesktopDB/THIRD-PARTY-NOTICES.txt
share/doc/KELODesktopDB/api.md
share/doc/KELODesktopDB/tool.md
share/doc/KELODesktopDB/windows.md")

# The zip's README.txt, at its top, names the folder it unpacks to, gives
# the Microsoft command line and the CMake recipe with that folder, and
# every file it names is in the zip.
file(READ ${sdk}/README.txt readme)
foreach(line "This zip unpacks to the folder ${name}\\ and holds:"
    "cl /EHsc /std:c++17 /I C:\\sdk\\${name}\\include main.cpp C:\\sdk\\${name}\\lib\\KELODesktopDB.lib"
    "cmake -S . -B build -DCMAKE_PREFIX_PATH=C:/sdk/${name}" "find_package(KELODesktopDB 1.0 REQUIRED)")
  string(FIND "${readme}" "${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "the zip's README.txt lacks the line\n${line}\nin\n${readme}")
  endif()
endforeach()
# Windows' line ends, for Notepad (file(READ) drops the CRs).
file(READ ${sdk}/README.txt hex HEX)
string(REGEX MATCHALL "0d0a" crlf "${hex}")
string(REGEX MATCHALL "0a" lf "${hex}")
list(LENGTH crlf n_crlf)
list(LENGTH lf n_lf)
if(n_crlf EQUAL 0 OR NOT n_crlf EQUAL n_lf)
  message(FATAL_ERROR "the zip's README.txt does not end its lines with CR LF")
endif()
string(REPLACE "\\" "/" slashed "${readme}")
string(REGEX MATCHALL "(bin|include|lib|share)/[A-Za-z0-9_./-]+" named "${slashed}")
foreach(path IN LISTS named)
  if(NOT EXISTS ${sdk}/${path})
    message(FATAL_ERROR "the zip's README.txt names ${path}, which the zip does not hold")
  endif()
endforeach()

# Stripped: no DWARF left in the binary, a .gnu_debuglink naming the debug
# file, and the DWARF in that file.
foreach(bin KELODesktopDB.dll kelodb.exe)
  run(${OBJDUMP} -h ${sdk}/bin/${bin})
  if(OUT MATCHES "\\.debug_" OR NOT OUT MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "${bin} is not stripped and linked to its debug file:\n${OUT}")
  endif()
  string(REPLACE "." "\\." pattern "^${bin}.debug$")
  file(STRINGS ${sdk}/bin/${bin} link REGEX "${pattern}")
  if(NOT link)
    message(FATAL_ERROR "${bin} does not name ${bin}.debug")
  endif()
  run(${OBJDUMP} -h ${sdk}/bin/${bin}.debug)
  if(NOT OUT MATCHES "\\.debug_info")
    message(FATAL_ERROR "${bin}.debug holds no debug information")
  endif()
  file(SIZE ${sdk}/bin/${bin} size)
  file(SIZE ${sdk}/bin/${bin}.debug debug_size)
  message(STATUS "${bin}: ${size} bytes, its debug file ${debug_size} bytes")
endforeach()

# The stripped DLL's source lines, through its debug link.
include(${CMAKE_CURRENT_LIST_DIR}/debug_lines.cmake)
kelo_expect_debug_lines(${GDB} ${sdk}/bin/KELODesktopDB.dll)

# The version resources, as Windows reads them.
run(/bin/sh ${WINE_RUN} ${VERSION_INFO} ${sdk}/bin/KELODesktopDB.dll ${sdk}/bin/kelodb.exe)
expect("the version resources" "file ${VERSION}.0, product ${VERSION}.0
FileDescription: KELODesktopDB upload record store
FileVersion: ${VERSION}
InternalName: KELODesktopDB
OriginalFilename: KELODesktopDB.dll
ProductName: KELODesktopDB
ProductVersion: ${VERSION}
file ${VERSION}.0, product ${VERSION}.0
FileDescription: kelodb: shows, checks and repairs a KELODesktopDB store
FileVersion: ${VERSION}
InternalName: kelodb
OriginalFilename: kelodb.exe
ProductName: KELODesktopDB
ProductVersion: ${VERSION}
")
run(/bin/sh ${WINE_RUN} ${sdk}/bin/kelodb.exe --version)
expect("kelodb --version" "kelodb ${VERSION}\n")

# The Microsoft-ABI client: find_package names KELODesktopDB.lib, lld-link
# binds the DLL's decorated names through it, and under Wine it writes the
# same store bytes as the Linux build.
set(msvc ${WORK}/msvc)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/msvc_consumer -B ${msvc} -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/tests/install/msvc_consumer/toolchain-clang-msvc.cmake
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${sdk} -DCLIENT_DIR=${SOURCE_DIR}/tests/client -DKERNEL32=${KERNEL32})
if(NOT OUT MATCHES "KELODesktopDB import library \\([A-Z]+\\): ${sdk}/lib/KELODesktopDB.lib\n")
  message(FATAL_ERROR "find_package gave a Microsoft-ABI consumer another import library:\n${OUT}")
endif()
run(${CMAKE_COMMAND} --build ${msvc})
file(COPY ${sdk}/bin/KELODesktopDB.dll DESTINATION ${msvc})
run(${CMAKE_COMMAND} -DWRITER=${WRITER} -DCLIENT=${msvc}/msvc_client.exe -DWINE_RUN=${WINE_RUN}
  -DWORK=${WORK}/msvc_run -P ${SOURCE_DIR}/tests/client/msvc/compare_same_calls.cmake)

# The MinGW client: the consumer of the Linux install test, through the
# package's MinGW import library, one .exe beside the DLL.
set(mingw ${WORK}/mingw)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${mingw} -G ${GENERATOR}
  -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release
  -DKELODesktopDB_DIR=${sdk}/lib/cmake/KELODesktopDB -DCMAKE_EXE_LINKER_FLAGS=-static)
run(${CMAKE_COMMAND} --build ${mingw})
file(COPY ${sdk}/bin/KELODesktopDB.dll DESTINATION ${mingw})
file(MAKE_DIRECTORY ${WORK}/store)
run(/bin/sh ${WINE_RUN} ${mingw}/my_client.exe ${WORK}/store)
expect("the MinGW client" "${WORK}/store/report.txt: aux1 42, 18 bytes, unchanged\nHello KELO Desktop World, arg:1\n")
file(REMOVE_RECURSE ${WORK})
