# Installs the build tree into a scratch prefix, then builds and runs the
# consumer program twice: through find_package(Vantor) and through pkg-config.
# Run with cmake -P; tests/CMakeLists.txt passes BUILD_DIR, CONSUMER_DIR,
# WORK_DIR, SANITIZE and CXX.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE libs ${prefix}/libvantor.so)
list(GET libs 0 lib)
get_filename_component(libdir ${lib} DIRECTORY)

# The crash-report tools are installed in their places.
foreach(file bin/vantor-stackwalk libexec/vantor/minidump_stackwalk libexec/vantor/dump_syms
        lib/cmake/Vantor/VantorSymbols.cmake)
  file(GLOB_RECURSE found ${prefix}/*/${file} ${prefix}/${file})
  if(NOT found)
    message(FATAL_ERROR "${file} is not installed under ${prefix}")
  endif()
endforeach()
file(GLOB vantor_symbols ${prefix}/share/vantor/symbols/libvantor.so.1/*/libvantor.so.1.sym)
if(NOT vantor_symbols)
  message(FATAL_ERROR "the library's symbols are not in ${prefix}/share/vantor/symbols")
endif()

# find_package (with debug information, so that reports show source lines)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)

# From a crash to a readable report: a dump on request (the program goes
# on), then an uncaught exception; one dump and one attachment each.
set(stackwalk ${prefix}/bin/vantor-stackwalk)
set(app_env ${CMAKE_COMMAND} -E env
    "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0")
function(only_dump folder out_var)
  file(GLOB dumps ${folder}/*.dmp)
  file(GLOB texts ${folder}/*.txt)
  list(LENGTH dumps ndumps)
  list(LENGTH texts ntexts)
  if(NOT ndumps EQUAL 1 OR NOT ntexts EQUAL 1)
    message(FATAL_ERROR "expected one dump and one attachment in ${folder}: ${dumps} ${texts}")
  endif()
  set(${out_var} ${dumps} PARENT_SCOPE)
endfunction()
function(expect_in text part what)
  string(FIND "${text}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${what} lacks '${part}':\n${text}")
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK_DIR}/requested ${WORK_DIR}/crashed)
run(${app_env} ${WORK_DIR}/cmake-build/app request ${WORK_DIR}/requested)
only_dump(${WORK_DIR}/requested requested)
execute_process(COMMAND ${stackwalk} ${requested} ${WORK_DIR}/cmake-build/symbols
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vantor-stackwalk failed on ${requested}: ${err}")
endif()
expect_in("${report}" "What happened: requested" "report of the requested dump")
expect_in("${report}" "app!main [app.cpp : " "report of the requested dump")

execute_process(COMMAND ${app_env} ${WORK_DIR}/cmake-build/app crash ${WORK_DIR}/crashed
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "app crash exited normally")
endif()
only_dump(${WORK_DIR}/crashed crashed)
string(REGEX REPLACE "\\.dmp$" ".txt" attachment "${crashed}")
file(READ ${attachment} text)
expect_in("${text}" "What happened: uncaught exception std::runtime_error: cannot parse order #42"
  "the attachment")
expect_in("${text}" "consumer step 3" "the attachment")
execute_process(COMMAND ${stackwalk} ${crashed} ${WORK_DIR}/cmake-build/symbols
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vantor-stackwalk failed on ${crashed}: ${err}")
endif()
expect_in("${report}" "What happened: uncaught exception std::runtime_error: cannot parse" "the report")
expect_in("${report}" "app!ParseOrderLine" "the report")
expect_in("${report}" "libvantor.so.1!" "the report")
expect_in("${report}" "consumer step 3" "the report")
message(STATUS "${report}")

file(WRITE ${WORK_DIR}/empty.dmp "")
foreach(bad ${WORK_DIR}/empty.dmp ${WORK_DIR}/missing.dmp)
  execute_process(COMMAND ${stackwalk} ${bad} RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err MATCHES "^vantor-stackwalk: [^\n]*\n$")
    message(FATAL_ERROR "vantor-stackwalk ${bad}: status ${rc}, '${out}', '${err}'")
  endif()
endforeach()

# pkg-config
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig pkg-config --cflags --libs vantor
  RESULT_VARIABLE rc OUTPUT_VARIABLE pcflags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find vantor in ${libdir}/pkgconfig")
endif()
separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 ${flags} ${CONSUMER_DIR}/main.cpp ${pcflags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/consumer-pc)
run(${WORK_DIR}/consumer-pc)
