# The command-line tests run the built ortavo program (and through it lame_enc).
add_dependencies(${target} ortavo)
