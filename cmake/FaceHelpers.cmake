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
