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
