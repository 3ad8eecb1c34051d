# The instruction-set flags of the bulk GF(256) kernels, per file: only the SIMD
# files get them, the rest of the program must run on CPUs without them. Every
# build that compiles the kernels (the main one, the fuzz targets) takes them from
# here.
function(zgfv_kernel_flags)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    return()
  endif()
  foreach(src IN LISTS ARGN)
    if(src MATCHES "zgfv_ssse3\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
    elseif(src MATCHES "zgfv_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2")
    elseif(src MATCHES "zgfv_gfni\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mgfni;-mavx2")
    elseif(src MATCHES "zgfv_avx512\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mgfni;-mavx2;-mavx512f;-mavx512bw")
    endif()
  endforeach()
endfunction()
