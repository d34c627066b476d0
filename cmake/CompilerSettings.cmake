# Warnings, ccache and sanitizers shared by every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)

if(FACE_ENABLE_SANITIZERS)
  set(FACE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                           -fno-omit-frame-pointer)
  add_compile_options(${FACE_SANITIZER_FLAGS})
  add_link_options(${FACE_SANITIZER_FLAGS})
  add_compile_definitions(FACE_SANITIZED_BUILD=1)
endif()
