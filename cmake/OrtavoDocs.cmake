# cmake -DORTAVO=PROGRAM -DOUTPUT_DIR=DIR -P OrtavoDocs.cmake: writes the
# manual page (ortavo.1, ortavo.1.gz) and the bash completion (ortavo.bash)
# that the program prints from its own option definitions.
file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(ENV{ASAN_OPTIONS} detect_leaks=0)
foreach(pair IN ITEMS "--help-man=ortavo.1" "--bash-completion=ortavo.bash")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 option)
  list(GET pair 1 file)
  execute_process(COMMAND ${ORTAVO} ${option} OUTPUT_FILE ${OUTPUT_DIR}/${file}.new
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ORTAVO} ${option} failed: ${failed}")
  endif()
  file(RENAME ${OUTPUT_DIR}/${file}.new ${OUTPUT_DIR}/${file})
endforeach()
execute_process(COMMAND gzip -9nc INPUT_FILE ${OUTPUT_DIR}/ortavo.1 OUTPUT_FILE ${OUTPUT_DIR}/ortavo.1.gz
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of ortavo.1 failed")
endif()
