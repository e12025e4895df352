# Writers load the lame_enc library at run time from the bin folder (built
# with the core); some tests load its variant without beWriteVBRHeader.
add_dependencies(${target} lame_enc_without_vbr_header)
