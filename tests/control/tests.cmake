# The run's tests write MP3 files through the lame_enc library.
if(TARGET lame_enc)
  add_dependencies(${target} lame_enc)
endif()
