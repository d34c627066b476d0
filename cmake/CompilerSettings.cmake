# Warnings, ccache and sanitizers shared by every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Without this sloppiness ccache compiles every source that uses a
  # precompiled header itself instead of caching it.
  set(FACE_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
                           ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${FACE_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${FACE_CCACHE_LAUNCHER})
endif()

add_compile_options(-Wall -Wextra)

if(FACE_ENABLE_SANITIZERS AND FACE_ENABLE_THREAD_SANITIZER)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer do not go into one tree: "
                      "choose FACE_ENABLE_SANITIZERS or FACE_ENABLE_THREAD_SANITIZER")
endif()
if(FACE_ENABLE_SANITIZERS)
  set(FACE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                           -fno-omit-frame-pointer)
elseif(FACE_ENABLE_THREAD_SANITIZER)
  set(FACE_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns at every std::atomic_thread_fence that ThreadSanitizer does not follow fences; a
  # report on data ordered by a fence alone is read with that in mind.
  add_compile_options(-Wno-tsan)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/ThreadSanitizerTimedLocks.h>")
endif()
if(FACE_SANITIZER_FLAGS)
  add_compile_options(${FACE_SANITIZER_FLAGS})
  add_link_options(${FACE_SANITIZER_FLAGS})
  add_compile_definitions(FACE_SANITIZED_BUILD=1)
endif()
