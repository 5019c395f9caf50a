# Writes vantor.pc for several install layouts and checks what pkg-config
# reads from it: the library and header folders of that layout. Run with
# cmake -DWORK_DIR=<scratch> -P; tests/CMakeLists.txt does.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/VantorPkgConfig.cmake)
set(PROJECT_VERSION 1.0.0)
file(REMOVE_RECURSE ${WORK_DIR})

# prefix;libdir;includedir;where libdir lands;where includedir lands
set(W ${WORK_DIR})
set(cases
  "${W}/a|lib|include|${W}/a/lib|${W}/a/include"
  "${W}/b|lib/x86_64-linux-gnu|include|${W}/b/lib/x86_64-linux-gnu|${W}/b/include"
  "${W}/c|${W}/elsewhere/lib64|include|${W}/elsewhere/lib64|${W}/c/include"
  "${W}/d|lib|${W}/headers|${W}/d/lib|${W}/headers")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 CMAKE_INSTALL_PREFIX)
  list(GET case 1 CMAKE_INSTALL_LIBDIR)
  list(GET case 2 CMAKE_INSTALL_INCLUDEDIR)
  list(GET case 3 want_libdir)
  list(GET case 4 want_includedir)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  else()
    set(pcdir ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
  vantor_write_pc(${pcdir}/vantor.pc)
  foreach(var libdir includedir)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir}
              pkg-config --variable=${var} vantor
      RESULT_VARIABLE rc OUTPUT_VARIABLE got OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(got "${got}" ABSOLUTE)
    if(NOT rc EQUAL 0 OR NOT got STREQUAL want_${var})
      file(READ ${pcdir}/vantor.pc text)
      message(FATAL_ERROR "${var} of ${pcdir}/vantor.pc is '${got}' (status ${rc}), "
                          "not ${want_${var}}:\n${text}")
    endif()
  endforeach()
endforeach()
message(STATUS "vantor.pc right for every layout")
