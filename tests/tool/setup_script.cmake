# scripts/setup.sh as an ordinary user on a machine without sudo, with every
# package missing: it installs nothing, says in one line what to install for
# all the sets asked for, and fails.
#   cmake -DSETUP=.../scripts/setup.sh -DREADME=... -DWORK=... -P setup_script.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
# Only these on PATH: no sudo, no apt-get.
file(WRITE ${WORK}/bin/id "#!/bin/sh\necho 1000\n")
file(WRITE ${WORK}/bin/dpkg-query "#!/bin/sh\nexit 1\n")
find_program(GREP grep REQUIRED)
file(CREATE_LINK ${GREP} ${WORK}/bin/grep SYMBOLIC)
file(CHMOD ${WORK}/bin/id ${WORK}/bin/dpkg-query PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The library-and-tool set alone, and everything scripts/test-all.sh asks
# for at once; the README gives both lines as they are here.
set(library "cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev")
set(everything "${library} googletest libgtest-dev libbenchmark-dev libsqlite3-dev clang libclang-rt-14-dev clang-format shellcheck python3 g++-mingw-w64-x86-64 wine64 lld llvm gdb-mingw-w64 dpkg-dev file lintian")
file(READ ${README} readme)
set(failed "")
foreach(arg "" "tests windows packages")
  if(arg STREQUAL "")
    set(missing "${library}")
  else()
    set(missing "${everything}")
  endif()
  string(FIND "${readme}" "apt-get update && apt-get install -y ${missing}\n" at)
  if(at LESS 0)
    string(APPEND failed "the README does not give the line for 'scripts/setup.sh ${arg}':\n"
      "apt-get update && apt-get install -y ${missing}\n")
  endif()
  separate_arguments(args UNIX_COMMAND "${arg}")
  execute_process(COMMAND env PATH=${WORK}/bin /bin/bash ${SETUP} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  set(expected "setup.sh: these packages are missing: ${missing}
setup.sh: installing them needs root, and there is no sudo here; as root, run:
  apt-get update && apt-get install -y ${missing}
")
  if(NOT rc EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL expected)
    string(APPEND failed "setup.sh '${arg}' without root or sudo: exit ${rc}\nstdout:\n${out}\nstderr:\n${err}\n"
      "expected on stderr:\n${expected}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
