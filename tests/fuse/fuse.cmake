# vxfuse_eio, the FUSE file system whose reads fail with EIO in chosen ranges, is
# built only where libfuse3 is found (pkg-config fuse3). A test target that uses
# tests/vxfuse.h opts in with vx_use_fuse(target): it then gets VXFUSE_BINARY, or
# VXFUSE_MISSING with the reason, and its EioMount skips.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
endif()

if(FUSE3_FOUND)
  add_executable(vxfuse_eio ${CMAKE_CURRENT_LIST_DIR}/vxfuse_eio.cpp)
  target_link_libraries(vxfuse_eio PRIVATE PkgConfig::FUSE3)
  set(VXFUSE_MISSING "")
elseif(NOT PKG_CONFIG_FOUND)
  set(VXFUSE_MISSING "vxfuse_eio was not built: pkg-config was not found (Debian: pkg-config libfuse3-dev)")
else()
  set(VXFUSE_MISSING "vxfuse_eio was not built: libfuse3 was not found (pkg-config fuse3, Debian: libfuse3-dev)")
endif()
if(VXFUSE_MISSING)
  message(STATUS "FUSE tests will skip: ${VXFUSE_MISSING}")
endif()

function(vx_use_fuse target)
  if(TARGET vxfuse_eio)
    target_compile_definitions(${target} PRIVATE VXFUSE_BINARY="$<TARGET_FILE:vxfuse_eio>")
    add_dependencies(${target} vxfuse_eio)
  else()
    target_compile_definitions(${target} PRIVATE VXFUSE_MISSING="${VXFUSE_MISSING}")
  endif()
endfunction()
