# The codec libraries (libpng, libtiff, OpenJPEG, libwebp) and the
# classifier's (libsvm, liblinear) are reached through forwarders that open
# each the first time one of its functions is called
# (image/qxsharedlibrary.h), so a program pays only for the codecs of the
# files it meets. The forwarders need the name the system's loader knows
# each library by, read here from the library itself.

# Sets `variable` to the SONAME of the library file `library`.
function(qx_library_soname variable library)
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "objdump (binutils) is needed to read the name of ${library}")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE failed ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^\n ]+)" match "${dump}")
  if(failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "Cannot read the library name (SONAME) of ${library}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# Finds the shared library `name` (as for -l<name>) and defines
# QX_SONAME_<KEY>="<its SONAME>" on `target`.
function(qx_on_demand_library target key name)
  find_library(QX_LIBRARY_${key} NAMES ${name} HINTS ${ARGN} NO_CACHE)
  if(NOT QX_LIBRARY_${key})
    message(FATAL_ERROR "lib${name} not found (scripts/deps installs it)")
  endif()
  qx_library_soname(soname ${QX_LIBRARY_${key}})
  target_compile_definitions(${target} PRIVATE QX_SONAME_${key}="${soname}")
endfunction()

# Links `target` with --as-needed: a library in its link interface that
# none of its own calls need (the codecs, whose calls go through the
# forwarders) is not loaded when it starts.
function(qx_link_as_needed target)
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()
