# Installation and packaging: `cmake --install` puts vx, its manual page, its
# bash completion, copyright and changelog in place; `cpack -G DEB` (in the build
# directory) makes a Debian package of them. Included by the top-level
# CMakeLists.txt after the targets are defined.
include(GNUInstallDirs)

install(TARGETS vx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler identification of the C runtime's own objects goes too, as a
# distribution's packaging strips it.
if(VX_HARDEN AND NOT WIN32 AND CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vx\")")
endif()

if(NOT WIN32)
  set(VX_DOC ${CMAKE_CURRENT_LIST_DIR}/../doc)
  set(VX_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vx)
  # Debian installs manual pages and changelogs compressed (gzip -n: no name or
  # time stamp, so the package is reproducible).
  find_program(VX_GZIP gzip)
  function(vx_install_compressed source name destination)
    if(VX_GZIP)
      set(gz ${CMAKE_BINARY_DIR}/${name}.gz)
      add_custom_command(OUTPUT ${gz}
        COMMAND ${VX_GZIP} -9 -n -c ${source} > ${gz}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
      add_custom_target(vx_gz_${name} ALL DEPENDS ${gz})
      install(FILES ${gz} DESTINATION ${destination})
    else()
      install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    endif()
  endfunction()
  vx_install_compressed(${VX_DOC}/vx.1 vx.1 ${CMAKE_INSTALL_MANDIR}/man1)
  vx_install_compressed(${VX_DOC}/changelog changelog ${VX_DOCDIR})
  install(FILES ${VX_DOC}/copyright DESTINATION ${VX_DOCDIR})
  install(FILES ${VX_DOC}/vx.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vx)
endif()

set(CPACK_PACKAGE_NAME vx)
set(CPACK_PACKAGE_VENDOR "vx developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vx developers <maintainers@vx-project.org>")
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
