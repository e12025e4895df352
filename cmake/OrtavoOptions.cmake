# Warnings reach every project target through this INTERFACE library.
add_library(ortavo_warnings INTERFACE)
target_compile_options(ortavo_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(ORTAVO_WERROR)
  target_compile_options(ortavo_warnings INTERFACE -Werror)
endif()

if(ORTAVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ORTAVO_TSAN)
  if(ORTAVO_SANITIZE OR ORTAVO_FUZZ)
    message(FATAL_ERROR "ORTAVO_TSAN cannot be combined with ORTAVO_SANITIZE or ORTAVO_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ORTAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORTAVO_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ortavo_own_cxx_runtime(PROGRAM): the program carries the parts of libstdc++
# it uses instead of loading the shared one. A conversion is often one
# process per file, and loading libstdc++ took some 1.5 ms of every start,
# as long as decoding a short file; `ortavo --version` took twice mpg123's
# time. Programs only: a library unloaded by its host would leave its copy's
# emergency exception pool behind at every unload. The cost: libstdc++ fixes
# reach the program only when it is rebuilt; ORTAVO_STATIC_LIBSTDCXX=OFF
# links it to the shared runtime like the rest.
function(ortavo_own_cxx_runtime target)
  if(ORTAVO_STATIC_LIBSTDCXX)
    target_link_options(${target} PRIVATE -static-libstdc++)
  endif()
endfunction()
