# The manual page and the bash completion, printed by ortavo from its own
# option definitions on every build of it, so they cannot drift from --help.
set(ORTAVO_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${ORTAVO_DOC_DIR}/ortavo.1 ${ORTAVO_DOC_DIR}/ortavo.1.gz ${ORTAVO_DOC_DIR}/ortavo.bash
  COMMAND ${CMAKE_COMMAND} -DORTAVO=$<TARGET_FILE:ortavo> -DOUTPUT_DIR=${ORTAVO_DOC_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/OrtavoDocs.cmake
  DEPENDS ortavo ${PROJECT_SOURCE_DIR}/cmake/OrtavoDocs.cmake
  COMMENT "Writing ortavo.1 and the bash completion"
  VERBATIM)
add_custom_target(ortavo_docs ALL
  DEPENDS ${ORTAVO_DOC_DIR}/ortavo.1 ${ORTAVO_DOC_DIR}/ortavo.1.gz ${ORTAVO_DOC_DIR}/ortavo.bash)
