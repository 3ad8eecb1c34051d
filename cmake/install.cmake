# Installation and packaging: `cmake --install` puts vx and its manual page in
# place; `cpack -G DEB` (in the build directory) makes a Debian package of them.
# Included by the top-level CMakeLists.txt after the targets are defined.
include(GNUInstallDirs)

install(TARGETS vx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
  set(VX_MANPAGE ${CMAKE_CURRENT_LIST_DIR}/../doc/vx.1)
  # Debian installs manual pages compressed (gzip -n: no name or time stamp, so
  # the package is reproducible).
  find_program(VX_GZIP gzip)
  if(VX_GZIP)
    set(VX_MANPAGE_GZ ${CMAKE_BINARY_DIR}/vx.1.gz)
    add_custom_command(OUTPUT ${VX_MANPAGE_GZ}
      COMMAND ${VX_GZIP} -9 -n -c ${VX_MANPAGE} > ${VX_MANPAGE_GZ}
      DEPENDS ${VX_MANPAGE}
      COMMENT "Compressing the manual page"
      VERBATIM)
    add_custom_target(vx_manpage ALL DEPENDS ${VX_MANPAGE_GZ})
    install(FILES ${VX_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${VX_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(CPACK_PACKAGE_NAME vx)
set(CPACK_PACKAGE_VENDOR "vx developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vx developers <vx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "protect files with an interleaved Reed-Solomon code")
set(CPACK_PACKAGE_DESCRIPTION
  "vx encodes a file into a container that survives damage: every 128 bytes\n"
  "become one Reed-Solomon (255,140) codeword over GF(256), with the codewords\n"
  "interleaved so that a long burst of damaged bytes is corrected. vx -d\n"
  "restores the original file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The library dependencies are read off the binary when dpkg-shlibdeps is
  # there, else they are the C and C++ runtimes the program links.
  find_program(VX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(VX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()

include(CPack)
