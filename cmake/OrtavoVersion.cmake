# The program's version: the project's version and, when the source is a git
# checkout, its `git describe`. Included from the project it adds a target
# that rewrites ${ORTAVO_VERSION_HEADER} on every build (only when the text
# changes, so a new commit recompiles one file); run with -P it writes it.
if(CMAKE_SCRIPT_MODE_FILE)
  set(describe "")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    # Only our own checkout: a source tree unpacked inside another repository
    # must not show that repository's commit.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE toplevel RESULT_VARIABLE failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed)
      file(REAL_PATH "${toplevel}" toplevel)
      file(REAL_PATH "${SOURCE_DIR}" source)
    endif()
    if(NOT failed AND toplevel STREQUAL source)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --tags --always --dirty
                      OUTPUT_VARIABLE describe RESULT_VARIABLE failed
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(failed)
        set(describe "")
      endif()
    endif()
  endif()
  file(CONFIGURE OUTPUT ${OUTPUT} @ONLY CONTENT [=[
#pragma once
// Written at build time by cmake/OrtavoVersion.cmake.
#define ORTAVO_VERSION "@VERSION@"
// `git describe` of the checkout built from; empty outside one.
#define ORTAVO_GIT_DESCRIBE "@describe@"
]=])
  return()
endif()

set(ORTAVO_VERSION_HEADER ${PROJECT_BINARY_DIR}/generated/OrtavoVersion.h)
add_custom_target(ortavo_version_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${ORTAVO_VERSION_HEADER}
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS ${ORTAVO_VERSION_HEADER}
  COMMENT "" VERBATIM)
