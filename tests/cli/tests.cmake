# The command-line tests run the built ortavo program (and through it lame_enc).
add_dependencies(${target} ortavo)
if(TARGET lame_enc)
  add_dependencies(${target} lame_enc)
endif()
