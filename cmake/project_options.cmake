# Warnings are errors everywhere; the sanitizer build adds ASan and UBSan.
add_compile_options(-Wall -Wextra -Werror)
# GCC 12 at -O2 reports -Wrestrict inside libstdc++'s own string concatenation (a known false
# positive of that compiler); it says nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(LYRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lyra_library(name sources...): one static library per folder.
# The toolkit's libraries call each other (close_door prints, printing checks the time, the time
# check closes the door), so their link lines repeat the group often enough for any order.
function(lyra_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
endfunction()
