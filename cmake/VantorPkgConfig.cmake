# vantor_write_pc(<output>): writes vantor.pc from cmake/vantor.pc.in for the
# install directories in CMAKE_INSTALL_PREFIX, CMAKE_INSTALL_LIBDIR and
# CMAKE_INSTALL_INCLUDEDIR. Relative directories are found from the .pc
# file's own place (${pcfiledir}), so the installed tree works under any
# --prefix and when moved; an absolute directory is written as it is.

set(_VANTOR_PC_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/vantor.pc.in")

function(vantor_write_pc output)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    # The .pc file's place says nothing about the prefix.
    set(VANTOR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(VANTOR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
    set(VANTOR_PC_PREFIX "\${pcfiledir}/${to_prefix}")
    set(VANTOR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(VANTOR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(VANTOR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  configure_file("${_VANTOR_PC_TEMPLATE}" "${output}" @ONLY)
endfunction()
