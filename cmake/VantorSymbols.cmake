# Breakpad symbol files, as Breakpad's minidump reader looks them up:
#   <dir>/<module>/<debug id>/<module>.sym
#
# Included (by VantorConfig.cmake, or by Vantor's own build), it defines
#
#   vantor_add_symbols(<target> [DESTINATION <dir>])
#
# After each build of <target>, its symbols are written with Breakpad's
# dump_syms (VANTOR_DUMP_SYMS) into <dir> (default ${CMAKE_BINARY_DIR}/symbols);
# the symbols of earlier builds of the same module are replaced. Pass that
# folder to vantor-stackwalk. Source lines need debug information: in the
# Debug and RelWithDebInfo configurations the target is compiled with
# -gdwarf-4, because this dump_syms skips functions that DWARF 5 describes
# in several ranges (an optimised main split into hot and cold parts). In
# other configurations the report still names the functions the binary's
# symbol table has.
#
# Run as a script (cmake -DDUMP_SYMS=... -DBINARY=... -DOUT_DIR=... -P) it does
# one such step.

if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(_binary_name "${BINARY}" NAME)
  file(MAKE_DIRECTORY "${OUT_DIR}")
  set(_tmp "${OUT_DIR}/.${_binary_name}.sym.tmp")
  execute_process(COMMAND "${DUMP_SYMS}" "${BINARY}"
    OUTPUT_FILE "${_tmp}" RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    file(REMOVE "${_tmp}")
    message(FATAL_ERROR "dump_syms could not read ${BINARY} (${_rc}): ${_err}")
  endif()
  file(STRINGS "${_tmp}" _first LIMIT_COUNT 1)
  if(NOT _first MATCHES "^MODULE [^ ]+ [^ ]+ ([0-9A-Fa-f]+) (.+)$")
    file(REMOVE "${_tmp}")
    message(FATAL_ERROR "dump_syms gave no MODULE line for ${BINARY}")
  endif()
  set(_id "${CMAKE_MATCH_1}")
  set(_module "${CMAKE_MATCH_2}")
  file(REMOVE_RECURSE "${OUT_DIR}/${_module}")
  file(MAKE_DIRECTORY "${OUT_DIR}/${_module}/${_id}")
  file(RENAME "${_tmp}" "${OUT_DIR}/${_module}/${_id}/${_module}.sym")
  return()
endif()

set(_VANTOR_SYMBOLS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(vantor_add_symbols target)
  cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION "${CMAKE_BINARY_DIR}/symbols")
  endif()
  if(NOT VANTOR_DUMP_SYMS OR NOT EXISTS "${VANTOR_DUMP_SYMS}")
    message(FATAL_ERROR "vantor_add_symbols: Breakpad's dump_syms not found (${VANTOR_DUMP_SYMS})")
  endif()
  target_compile_options(${target} PRIVATE
    "$<$<AND:$<CONFIG:Debug,RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-gdwarf-4>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DDUMP_SYMS=${VANTOR_DUMP_SYMS}" "-DBINARY=$<TARGET_FILE:${target}>"
            "-DOUT_DIR=${ARG_DESTINATION}" -P "${_VANTOR_SYMBOLS_SCRIPT}"
    COMMENT "Breakpad symbols of ${target} -> ${ARG_DESTINATION}"
    VERBATIM)
endfunction()
