# Small helpers so that every library and test suite is declared the same way.

# Test sources per CTest shard of a test program: each shard is one process,
# so a sanitized binary starts a few times per program, not once per test.
set(FACE_TEST_SOURCES_PER_SHARD 4 CACHE STRING "Test sources per CTest shard of a GoogleTest program")

# face_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers it with CTest in shards
# (GoogleTest's own sharding), named <name> or <name>:<index>. A failing shard
# prints its whole output, in which GoogleTest names each failing test.
function(face_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT FACE_BUILD_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Fixtures kept in the source tree are found through this, whatever the
  # working directory of the test.
  target_compile_definitions(${name} PRIVATE FACE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  face_add_test_shards(${name} ${ARG_SOURCES})
endfunction()

# Registers <name>'s shards; their number grows with its test sources.
function(face_add_test_shards name)
  list(LENGTH ARGN source_count)
  math(EXPR shards "(${source_count} + ${FACE_TEST_SOURCES_PER_SHARD} - 1) / ${FACE_TEST_SOURCES_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    if(shards EQUAL 1)
      set(test_name ${name})
    else()
      set(test_name ${name}:${index})
    endif()
    add_test(NAME ${test_name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${test_name} PROPERTIES
      LABELS ${name}
      ENVIRONMENT "FACE_BUILD_DIR=${CMAKE_BINARY_DIR};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# face_collect_sources(<out-var> <dirs...>): every .cpp in <dir>/src of each directory.
function(face_collect_sources out)
  set(found)
  foreach(dir IN LISTS ARGN)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    list(APPEND found ${sources})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# face_collect_tests(<out-var> <dir>): every .cpp in <dir>/test.
function(face_collect_tests out dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/test/*.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Restricts a shared library's dynamic symbol table to the names in <map-file>.
function(face_limit_exports target map_file)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map_file}" "-Wl,--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map_file})
endfunction()

# face_add_fuzzer(<name> DIR <fuzz-dir> SOURCES <files...> [DEPENDS <files...>]
#                 [INCLUDES <dirs...>] [LINK <libs/flags...>] [FLAGS <flags...>]
#                 [RUNS <n>] [MAX_LEN <bytes>] [ARGS <libFuzzer flags...>]
#                 [SEEDS <dir>] [REGRESSIONS <dir>])
# Builds a libFuzzer target with clang on its own (the rest of the tree may be built by another
# compiler) and registers a short, bounded, seeded run as a test. <fuzz-dir> holds `seeds/` and
# `regressions/` (inputs that once crashed, run every time) unless SEEDS and REGRESSIONS name other
# folders; new inputs go to a corpus folder in
# the build tree, so the source tree is only read.
function(face_add_fuzzer name)
  cmake_parse_arguments(ARG "" "DIR;RUNS;MAX_LEN;SEEDS;REGRESSIONS"
                        "SOURCES;DEPENDS;INCLUDES;LINK;FLAGS;ARGS" ${ARGN})
  find_program(FACE_CLANGXX NAMES clang++-14 clang++)
  if(NOT FACE_BUILD_TESTS OR NOT FACE_CLANGXX)
    return()
  endif()
  set(ARG_DEFAULT_INCLUDES ${CMAKE_SOURCE_DIR}/src)
  if(NOT ARG_RUNS)
    set(ARG_RUNS 10000)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  if(NOT ARG_SEEDS)
    set(ARG_SEEDS ${ARG_DIR}/seeds)
  endif()
  if(NOT ARG_REGRESSIONS)
    set(ARG_REGRESSIONS ${ARG_DIR}/regressions)
  endif()
  set(binary ${CMAKE_BINARY_DIR}/tests/${name})
  set(corpus ${CMAKE_BINARY_DIR}/${name}_corpus)
  set(include_flags)
  foreach(dir IN LISTS ARG_INCLUDES ARG_DEFAULT_INCLUDES)
    list(APPEND include_flags -I${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests ${corpus}
    COMMAND ${FACE_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${ARG_FLAGS} ${include_flags} ${ARG_SOURCES} ${ARG_LINK} -pthread -o ${binary}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "Building the ${name} fuzzer with clang"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${binary})
  add_test(NAME ${name}
           COMMAND ${binary} -runs=${ARG_RUNS} -max_len=${ARG_MAX_LEN} -seed=1 ${ARG_ARGS}
                   -artifact_prefix=${CMAKE_BINARY_DIR}/${name}_
                   ${corpus} ${ARG_SEEDS} ${ARG_REGRESSIONS})
endfunction()
