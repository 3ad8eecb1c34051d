# Bulk GF(256) kernels: a portable variant plus SSSE3, AVX2, GFNI and AVX-512 ones chosen at
# run time. Only the SIMD files get the instruction-set flags; the rest of the
# program must run on CPUs without them.
target_sources(vxcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/zgfv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_ssse3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_gfni.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zgfv_avx512.cpp
)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/zgfv_ssse3.cpp PROPERTIES COMPILE_OPTIONS "-mssse3")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/zgfv_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/zgfv_gfni.cpp PROPERTIES COMPILE_OPTIONS "-mgfni;-mavx2")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/zgfv_avx512.cpp PROPERTIES COMPILE_OPTIONS
                              "-mgfni;-mavx2;-mavx512f;-mavx512bw")
endif()
