# clsDLL's tests load the encoder library, and its variant without
# beWriteVBRHeader, from the bin folder at run time.
if(target STREQUAL "ortavo_clsDLLTest")
  add_dependencies(${target} lame_enc_without_vbr_header)
endif()
