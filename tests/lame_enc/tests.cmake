# The library tests call lame_enc directly; the bridge tests load it, and the
# variant without beWriteVBRHeader, from the bin folder at run time.
add_dependencies(${target} lame_enc_without_vbr_header)
if(target STREQUAL "ortavo_LameEncTest")
  target_link_libraries(${target} PRIVATE lame_enc)
endif()
