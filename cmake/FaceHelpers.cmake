# Small helpers so that every library and test suite is declared the same way.

set(FACE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The sanitizer options every test runs with, held by the tests themselves so that ctest gives
# them whoever starts it (scripts/test.sh or a person at the build folder).
# intercept_tls_get_addr=0: this libasan's record of dynamic TLS goes stale when a test dlcloses
# libondra, and the leak check at exit then crashes on it ("Tracer caught signal 11"), depending
# only on how the test program happens to be laid out.
set(FACE_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp")

# face_test_environment(<test> [<NAME>=<value>...]): gives <test> the sanitizer options and the
# variables named.
function(face_test_environment test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${FACE_SANITIZER_ENVIRONMENT} ${ARGN})
endfunction()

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

# face_add_test_shards(<name> <sources>... [AS <tests> ELSEWHERE <folder>])
# Registers <name>'s shards; their number grows with its test sources. ctest runs them in the
# build folder and names it in FACE_BUILD_DIR. With AS and ELSEWHERE, the shards are tests named
# <tests> that run the program in <folder> without FACE_BUILD_DIR, as a person running it by hand
# from another folder would.
function(face_add_test_shards name)
  cmake_parse_arguments(ARG "" "AS;ELSEWHERE" "" ${ARGN})
  set(tests ${name})
  set(folder ${CMAKE_BINARY_DIR})
  set(build_dir FACE_BUILD_DIR=${CMAKE_BINARY_DIR})
  if(ARG_ELSEWHERE)
    set(tests ${ARG_AS})
    set(folder ${ARG_ELSEWHERE})
    set(build_dir)
    file(MAKE_DIRECTORY ${folder})
  endif()
  list(LENGTH ARG_UNPARSED_ARGUMENTS source_count)
  math(EXPR shards "(${source_count} + ${FACE_TEST_SOURCES_PER_SHARD} - 1) / ${FACE_TEST_SOURCES_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    if(shards EQUAL 1)
      set(test_name ${tests})
    else()
      set(test_name ${tests}:${index})
    endif()
    add_test(NAME ${test_name} COMMAND ${name} WORKING_DIRECTORY ${folder})
    set_tests_properties(${test_name} PROPERTIES LABELS ${tests})
    face_test_environment(${test_name} ${build_dir}
                          GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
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

# face_expose_folder(<target> <PUBLIC|PRIVATE|INTERFACE> <folder> <as>)
# Makes the headers below <folder> reachable as "<as>/..." from <target> (and from
# its users unless PRIVATE), and nothing beside them: the include directory is a
# folder of the build tree that holds only a link named <as> to <folder>. The
# sibling folders of the source tree stay out of sight, so a source includes only
# headers of its own folder and of the libraries it links, and an include that
# runs the wrong way fails to compile.
function(face_expose_folder target scope folder as)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  get_filename_component(parent ${root}/${as} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${as} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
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
  face_test_environment(${name})
endfunction()

# Every target a target takes usage requirements from, itself included: what it links (an
# interface library: what it passes on), then what those pass on, and so on.
function(face_usage_closure target out)
  set(seen)
  set(queue ${target})
  set(first TRUE)
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND seen ${current})
      set(current ${aliased})
    endif()
    if(current IN_LIST seen AND NOT first)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    if(first AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${current} LINK_LIBRARIES)
    else()
      get_target_property(libs ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    set(first FALSE)
    foreach(lib IN LISTS libs)
      # Link-only and other generator expressions carry no headers we use.
      if(lib AND NOT lib MATCHES "\\$<")
        list(APPEND queue ${lib})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# face_declare_folder(<target> <folder>): <target> is the library of the source folder <folder>
# (the sources and headers below it, test/, bench/ and fuzz/ folders aside, and those of folders
# declared below it). Its links are the folder's declared uses: the include-direction tests
# (face_add_include_direction_test) hold every include of the folder's files to them.
function(face_declare_folder target folder)
  get_property(folders GLOBAL PROPERTY FACE_DECLARED_FOLDERS)
  if(NOT folders)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _face_write_folder_manifest)
  endif()
  set_property(GLOBAL APPEND PROPERTY FACE_DECLARED_FOLDERS ${target})
  set_property(TARGET ${target} PROPERTY FACE_FOLDER ${folder})
endfunction()

set(FACE_FOLDER_MANIFEST ${CMAKE_BINARY_DIR}/declared_folders.cmake)

# <out>: the targets among the remaining arguments that are in <folders>.
function(_face_only_folders out folders)
  set(kept)
  foreach(target IN LISTS ARGN)
    if(target IN_LIST folders)
      list(APPEND kept ${target})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Written once every folder has declared its links: per folder its directory, the folders it
# links itself (USES), the folders whose headers it may include (REACH: itself and all it takes
# usage requirements from) and its include path as the compiler gets it (INCLUDES).
function(_face_write_folder_manifest)
  get_property(folders GLOBAL PROPERTY FACE_DECLARED_FOLDERS)
  set(text "set(FACE_DECLARED_FOLDERS \"${folders}\")\n")
  string(APPEND text "set(FACE_PROJECT_DIRS \"${CMAKE_SOURCE_DIR};${CMAKE_BINARY_DIR}\")\n")
  foreach(target IN LISTS folders)
    get_target_property(folder ${target} FACE_FOLDER)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
      set(includes "$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>")
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
      set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    endif()
    _face_only_folders(uses "${folders}" ${links})
    face_usage_closure(${target} closure)
    _face_only_folders(reach "${folders}" ${closure})
    string(APPEND text "set(FACE_FOLDER_${target} \"${folder}\")\n"
                       "set(FACE_USES_${target} \"${uses}\")\n"
                       "set(FACE_REACH_${target} \"${reach}\")\n"
                       "set(FACE_INCLUDES_${target} \"${includes}\")\n")
  endforeach()
  file(GENERATE OUTPUT ${FACE_FOLDER_MANIFEST} CONTENT "${text}")
endfunction()

# face_add_include_direction_test(<name> UNDER <dirs>... [BELOW <targets>...]
#                                 [PROBES <target>:<header>...])
# A test that every include of every file of the folders declared below <dirs> reaches only the
# folder itself and what the folder declares it uses, whichever way the include is written
# ("../camera/x.h", an include directory added by hand): each include is resolved as the
# compiler resolves it. It also holds each folder's declared uses to folders declared before it
# below <dirs>, or named in BELOW (folders of lower libraries, checked by their own test), so
# that an edge sideways or upward fails even when it is declared.
# Each PROBES pair also compiles a source made of one include of <header> with the usage
# requirements of <target>, which passes only when the header is not found: an include that
# would run the wrong way stays out of reach (face_expose_folder).
function(face_add_include_direction_test name)
  cmake_parse_arguments(ARG "" "" "UNDER;BELOW;PROBES" ${ARGN})
  if(NOT FACE_BUILD_TESTS)
    return()
  endif()
  # In the order of their declaration, which is bottom-up.
  get_property(declared GLOBAL PROPERTY FACE_DECLARED_FOLDERS)
  set(folders)
  foreach(target IN LISTS declared)
    get_target_property(folder ${target} FACE_FOLDER)
    foreach(dir IN LISTS ARG_UNDER)
      string(FIND "${folder}/" "${dir}/" at)
      if(at EQUAL 0)
        list(APPEND folders ${target})
        break()
      endif()
    endforeach()
  endforeach()
  set(probes)
  set(index 0)
  foreach(pair IN LISTS ARG_PROBES)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 target)
    list(GET pair 1 header)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}/probe_${index}.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")
    add_library(${name}_${index} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(${name}_${index} PRIVATE ${target})
    list(APPEND probes "${name}_${index}:${header}")
    math(EXPR index "${index} + 1")
  endforeach()
  string(REPLACE ";" "," folders "${folders}")
  string(REPLACE ";" "," below "${ARG_BELOW}")
  string(REPLACE ";" "," probes "${probes}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${FACE_FOLDER_MANIFEST} -DFOLDERS=${folders}
                   -DBELOW=${below} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPROBES=${probes}
                   -P ${FACE_CMAKE_DIR}/CheckIncludeDirections.cmake)
  # The probes build in the tree's own folder; two builds there at once would clash.
  set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
  face_test_environment(${name})
endfunction()
