# scripts/setup.sh as an ordinary user with every package missing and no
# terminal: on a machine without sudo, and with a sudo that would ask for a
# password, it installs nothing, says in one line what to install for all the
# sets asked for, and fails at once; with a sudo that needs no password it
# installs through sudo -n.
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
# A sudo that refuses without a password, and would wait for one otherwise
# (the run is stopped after 20 seconds); then one that lets the user in.
file(WRITE ${WORK}/sudo "#!/bin/sh
echo \"$*\" >> ${WORK}/sudo.log
if [ \"$KELO_SUDO\" = allow ]; then exit 0; fi
if [ \"$1\" = -n ]; then echo 'sudo: a password is required' >&2; exit 1; fi
exec /bin/sleep 60
")
file(CHMOD ${WORK}/sudo PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(who refuse allow)
  file(REMOVE ${WORK}/sudo.log)
  execute_process(COMMAND env PATH=${WORK}/bin:${WORK} KELO_SUDO=${who} /bin/bash ${SETUP} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 20)
  set(calls "")
  if(EXISTS ${WORK}/sudo.log)
    file(READ ${WORK}/sudo.log calls)
  endif()
  if(who STREQUAL refuse)
    set(expected_rc 1)
    set(expected_out "")
    set(expected_err "setup.sh: these packages are missing: ${library}
setup.sh: installing them needs root, and sudo cannot be used without a password (no terminal to type it); as root, run:
  apt-get update && apt-get install -y ${library}
")
    set(expected_calls "-n true\n")
  else()
    set(expected_rc 0)
    set(expected_out "Installing: ${library}\n")
    set(expected_err "")
    set(expected_calls "-n true\n-n apt-get update -qq\n-n apt-get install -y -qq ${library}\n")
  endif()
  if(NOT rc STREQUAL expected_rc OR NOT out STREQUAL expected_out OR NOT err STREQUAL expected_err
      OR NOT calls STREQUAL expected_calls)
    string(APPEND failed "setup.sh with a sudo that does '${who}', no terminal: exit ${rc}\nstdout:\n${out}\n"
      "stderr:\n${err}\nsudo called as:\n${calls}\nexpected exit ${expected_rc}, stdout:\n${expected_out}\n"
      "stderr:\n${expected_err}\nsudo called as:\n${expected_calls}\n")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
