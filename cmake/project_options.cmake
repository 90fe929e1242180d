# Warnings are errors everywhere; the sanitizer build adds ASan and UBSan.
add_compile_options(-Wall -Wextra -Werror)
if(LYRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lyra_library(name sources...): one static library per folder.
function(lyra_library name)
  add_library(${name} STATIC ${ARGN})
endfunction()
