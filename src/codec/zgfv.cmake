# Bulk GF(256) kernels: a portable variant plus SSSE3, AVX2, GFNI and AVX-512 ones chosen at
# run time; their flags are in zgfv_flags.cmake.
target_sources(vxcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/zgfv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_ssse3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_gfni.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_avx512.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/zgfv_flags.cmake)
zgfv_kernel_flags(
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_ssse3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_gfni.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_avx512.cpp
)
