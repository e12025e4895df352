# The command-line tests run the built ortavo program (and through it lame_enc).
add_dependencies(${target} ortavo)
# A planted liblame_enc.so that must never be loaded, in a folder of its own.
if(NOT TARGET ortavo_planted_lame_enc)
  add_library(ortavo_planted_lame_enc SHARED ${CMAKE_CURRENT_LIST_DIR}/planted/PlantedLibrary.c)
  set_target_properties(ortavo_planted_lame_enc PROPERTIES
    OUTPUT_NAME lame_enc
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/planted)
endif()
add_dependencies(${target} ortavo_planted_lame_enc)
target_compile_definitions(${target} PRIVATE
  ORTAVO_PLANTED_LIBRARY="${PROJECT_BINARY_DIR}/planted/liblame_enc.so")
# --version is checked against the project's version and its checkout.
target_compile_definitions(${target} PRIVATE ORTAVO_TEST_VERSION="${PROJECT_VERSION}"
                                             ORTAVO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# forkpty, for the progress drawn on a terminal.
target_link_libraries(${target} PRIVATE util)
