# Options every target of the project is built with, set per target.

# Warnings are errors.
add_library(lyra_warnings INTERFACE)
target_compile_options(lyra_warnings INTERFACE -Wall -Wextra -Werror)
# GCC 12 at -O2 reports -Wrestrict inside libstdc++'s own string concatenation (a known false
# positive of that compiler); it says nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(lyra_warnings INTERFACE -Wno-restrict)
endif()

# The sanitizer build adds ASan, UBSan and LSan to everything it compiles and links, libraries and
# test frameworks alike, so no part of a program runs without them.
if(LYRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lyra_library(name sources...): one static library per folder. Its headers are included by their
# path from the project root ("pc/dos/files.hpp"), which users of the library inherit.
function(lyra_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE lyra_warnings)
endfunction()

# Programs, tests and benchmarks made with a plain add_executable get the same: the project root
# on their include path and the warnings. Called once at the end of the top-level CMakeLists.txt.
function(lyra_apply_project_options dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
      target_link_libraries(${target} PRIVATE lyra_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    lyra_apply_project_options(${subdir})
  endforeach()
endfunction()
