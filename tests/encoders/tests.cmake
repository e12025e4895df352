# Writers load the lame_enc library at run time from the bin folder: build it,
# and its variant without beWriteVBRHeader, before the tests run.
foreach(library IN ITEMS lame_enc lame_enc_without_vbr_header)
  if(TARGET ${library})
    add_dependencies(${target} ${library})
  endif()
endforeach()
