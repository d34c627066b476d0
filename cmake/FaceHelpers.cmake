# Small helpers so that every library and test suite is declared the same way.

set(FACE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# face_test_environment(<test> [<NAME>=<value>...]): gives <test> the variables named. The
# sanitizer options are not among them: each sanitized program holds its own
# (face_link_sanitizer_options), so that ctest, a person at any folder and a test that starts the
# program as a child all run it the same way.
function(face_test_environment test)
  if(ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${ARGN})
  endif()
endfunction()

# face_project_targets(<out-var>): every target declared in the project's folders.
function(face_project_targets out)
  set(found)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND found ${targets})
    list(APPEND dirs ${subdirs})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# In a sanitized tree, links the sanitizer options of the test support library
# (face_sanitizer_options, or the variant a program names in FACE_SANITIZER_OPTIONS) into every
# program of the project, tests and the programs they start alike; run once every folder has
# declared its targets.
function(face_link_sanitizer_options)
  face_project_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(unsanitized ${target} FACE_UNSANITIZED)
    if(type STREQUAL "EXECUTABLE" AND NOT unsanitized)
      get_target_property(options ${target} FACE_SANITIZER_OPTIONS)
      if(NOT options)
        set(options face_sanitizer_options)
      endif()
      target_link_libraries(${target} PRIVATE ${options})
    endif()
  endforeach()
endfunction()

# face_build_without_sanitizers(<target>): <target> is built without the tree's sanitizers, in
# every tree. For a program whose limits the sanitizers would break (AddressSanitizer and
# ThreadSanitizer reserve terabytes of address space, so no address-space limit can hold in a
# sanitized process). It must compile every source of the project it uses itself: objects of the
# sanitized libraries need the sanitizer's runtime.
function(face_build_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(values ${target} ${property})
    if(NOT values)
      continue()
    endif()
    set(kept)
    foreach(value IN LISTS values)
      if(NOT value IN_LIST FACE_SANITIZER_FLAGS
         AND NOT value MATCHES "ThreadSanitizerTimedLocks|-Wno-tsan")
        list(APPEND kept "${value}")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY ${property} "${kept}")
  endforeach()
  set_property(TARGET ${target} PROPERTY FACE_UNSANITIZED TRUE)
endfunction()

# Test sources per CTest shard of a test program: each shard is one process,
# so a sanitized binary starts a few times per program, not once per test.
set(FACE_TEST_SOURCES_PER_SHARD 4 CACHE STRING "Test sources per CTest shard of a GoogleTest program")

# face_add_gtest(<name> [RUN_ELSEWHERE] SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers it with CTest in shards
# (GoogleTest's own sharding), named <name> or <name>:<index>. A failing shard
# prints its whole output, in which GoogleTest names each failing test. RUN_ELSEWHERE also runs
# the program as <name>_elsewhere from another folder with an empty environment, as a person may
# run it by hand: it must pass there too; and as <name>_without_tree, a copy of it whose build
# tree is gone: it must run without a failure, the tests that need the tree skipped. The
# thread-race tree (FACE_ENABLE_THREAD_SANITIZER) builds and runs only the programs of
# face_add_race_test: there the program is declared, for what refers to it, but neither built by
# default nor run.
function(face_add_gtest name)
  cmake_parse_arguments(ARG "RUN_ELSEWHERE" "" "SOURCES;LIBS" ${ARGN})
  if(NOT FACE_BUILD_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  _face_gtest_program(${name} "${ARG_SOURCES}" "${ARG_LIBS}")
  if(FACE_ENABLE_THREAD_SANITIZER)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  face_add_test_shards(${name} ${ARG_SOURCES})
  if(ARG_RUN_ELSEWHERE)
    face_add_test_shards(${name} ${ARG_SOURCES}
                         AS ${name}_elsewhere ELSEWHERE ${CMAKE_BINARY_DIR}/elsewhere/${name})
    face_add_test_shards(${name} ${ARG_SOURCES} AS ${name}_without_tree WITHOUT_TREE)
  endif()
endfunction()

function(_face_gtest_program name sources libs)
  add_executable(${name} ${sources})
  # The project's main (tests/support/src/gtest_main.cpp) in place of GoogleTest's.
  target_link_libraries(${name} PRIVATE ${libs} face_gtest_main GTest::gtest GTest::gmock)
  set_property(TARGET ${name} PROPERTY FACE_TEST_CODE ON)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Fixtures kept in the source tree, and what the build made (face_test/build_dir.h), are found
  # through these, whatever the working directory of the test and wherever a copy of it lies.
  target_compile_definitions(${name} PRIVATE FACE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             FACE_BUILD_TREE="${CMAKE_BINARY_DIR}")
endfunction()

# face_add_race_test(<name> [WITHOUT_LOCK_ORDER] SOURCES <files...> LIBS <targets...>
#                    [DEPENDS <targets...>] [FILTER -<pattern>[:<pattern>...]])
# The thread-race stage of scripts/test.sh: in the tree built with FACE_ENABLE_THREAD_SANITIZER,
# a GoogleTest program of the test sources that run threads, registered in shards that run it
# from another folder with an empty environment, as a person running it by hand would.
# FILTER names the tests it leaves out (GoogleTest's negative filter syntax); the program holds
# the list (tests/support/src/gtest_main.cpp), so that a run by hand leaves out the same tests as
# ctest, and a filter given to the run narrows the rest. DEPENDS are what its tests load or
# start. WITHOUT_LOCK_ORDER is for a program that takes more locks than ThreadSanitizer's
# lock-order graph holds: it checks everything else. The target face_race_tests builds every
# such program and nothing else; in other trees this does nothing.
function(face_add_race_test name)
  cmake_parse_arguments(ARG "WITHOUT_LOCK_ORDER" "FILTER" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT FACE_BUILD_TESTS OR NOT FACE_ENABLE_THREAD_SANITIZER OR NOT ARG_SOURCES)
    return()
  endif()
  _face_gtest_program(${name} "${ARG_SOURCES}" "${ARG_LIBS}")
  # Test sources are written to share the unity batches of their own program; a selection of
  # them would batch differently and clash, so each is compiled on its own here.
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON UNITY_BUILD OFF)
  if(ARG_WITHOUT_LOCK_ORDER)
    set_target_properties(${name} PROPERTIES
                          FACE_SANITIZER_OPTIONS face_sanitizer_options_without_lock_order)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(NOT TARGET face_race_tests)
    add_custom_target(face_race_tests)
  endif()
  add_dependencies(face_race_tests ${name})
  if(ARG_FILTER)
    face_gtest_default_exclusions(${name} ${ARG_FILTER})
  endif()
  # Run as a person runs it by hand, so that nothing but the program decides what it runs.
  face_add_test_shards(${name} ${ARG_SOURCES}
                       AS ${name} ELSEWHERE ${CMAKE_BINARY_DIR}/elsewhere/${name})
endfunction()

# face_gtest_default_exclusions(<program> -<pattern>[:<pattern>...]): the GoogleTest program
# <program> leaves out the tests the patterns name, whoever runs it and with whatever filter
# (tests/support/src/gtest_main.cpp).
function(face_gtest_default_exclusions program filter)
  if(NOT filter MATCHES "^-[^-]+$")
    message(FATAL_ERROR "${program}: the tests left out are -<pattern>[:<pattern>...]")
  endif()
  string(SUBSTRING "${filter}" 1 -1 exclusions)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${program}_default_exclusions.cpp)
  file(CONFIGURE OUTPUT ${source}
       CONTENT "extern \"C\" const char face_default_test_exclusions[] = \"${exclusions}\";\n")
  target_sources(${program} PRIVATE ${source})
endfunction()

# face_add_test_shards(<name> <sources>... [AS <tests> ELSEWHERE <folder> | AS <tests> WITHOUT_TREE])
# Registers <name>'s shards; their number grows with its test sources. ctest runs them in the
# build folder and names it in FACE_BUILD_DIR. With AS and ELSEWHERE, the shards are tests named
# <tests> that run the program in <folder> with an empty environment (but for the shard numbers,
# and GTEST_FILTER when the run of ctest has one), as a person running it by hand from another
# folder would. A shard that skipped tests and failed none shows as skipped
# (tests/support/src/gtest_main.cpp). With AS and WITHOUT_TREE, the shards are tests named <tests>
# that run the program as a copy of it in a folder of its own, with the same environment, and with
# the build tree out of its sight (cmake/RunWithoutBuildTree.sh): they pass when no test failed,
# however many skipped, and show as skipped only where the machine cannot hide the tree.
set(FACE_TEST_SKIPPED_STATUS 77)
function(face_add_test_shards name)
  cmake_parse_arguments(ARG "WITHOUT_TREE" "AS;ELSEWHERE" "" ${ARGN})
  set(tests ${name})
  if(ARG_AS)
    set(tests ${ARG_AS})
    find_program(FACE_SHELL_PROGRAM sh REQUIRED)
  endif()
  if(ARG_ELSEWHERE)
    find_program(FACE_ENV_PROGRAM env REQUIRED)
    file(MAKE_DIRECTORY ${ARG_ELSEWHERE})
  endif()
  set(skipped_status FACE_TEST_SKIPPED_STATUS=${FACE_TEST_SKIPPED_STATUS})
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
    set(shard GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
    if(ARG_WITHOUT_TREE)
      # Skipped tests are what a copy without its tree expects: it passes when none failed.
      add_test(NAME ${test_name}
               COMMAND ${FACE_SHELL_PROGRAM} ${FACE_CMAKE_DIR}/RunWithoutBuildTree.sh
                       ${CMAKE_BINARY_DIR} $<TARGET_FILE:${name}> ${shard})
    elseif(ARG_ELSEWHERE)
      # The filter of the person running ctest passes the empty environment too.
      add_test(NAME ${test_name}
               COMMAND ${FACE_SHELL_PROGRAM} -c
                       "exec \"\$0\" -i \${GTEST_FILTER+\"GTEST_FILTER=\$GTEST_FILTER\"} \"\$@\""
                       ${FACE_ENV_PROGRAM} ${shard} ${skipped_status} $<TARGET_FILE:${name}>
               WORKING_DIRECTORY ${ARG_ELSEWHERE})
    else()
      add_test(NAME ${test_name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      face_test_environment(${test_name} FACE_BUILD_DIR=${CMAKE_BINARY_DIR} ${shard}
                            ${skipped_status})
    endif()
    set_tests_properties(${test_name} PROPERTIES LABELS ${tests}
                         SKIP_RETURN_CODE ${FACE_TEST_SKIPPED_STATUS})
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
# compiler), with the sanitizer options every program of the tree holds, and registers a short, bounded, seeded run as a test. <fuzz-dir> holds `seeds/` and
# `regressions/` (inputs that once crashed, run every time) unless SEEDS and REGRESSIONS name other
# folders; new inputs go to a corpus folder in
# the build tree, so the source tree is only read.
function(face_add_fuzzer name)
  cmake_parse_arguments(ARG "" "DIR;RUNS;MAX_LEN;SEEDS;REGRESSIONS"
                        "SOURCES;DEPENDS;INCLUDES;LINK;FLAGS;ARGS" ${ARGN})
  find_program(FACE_CLANGXX NAMES clang++-14 clang++)
  if(NOT FACE_BUILD_TESTS OR NOT FACE_CLANGXX OR FACE_ENABLE_THREAD_SANITIZER)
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
            ${ARG_FLAGS} ${include_flags} ${ARG_SOURCES} ${FACE_SANITIZER_OPTIONS_SOURCE}
            ${ARG_LINK} -pthread -o ${binary}
    DEPENDS ${ARG_SOURCES} ${FACE_SANITIZER_OPTIONS_SOURCE} ${FACE_SANITIZER_OPTIONS_HEADER}
            ${ARG_DEPENDS}
    COMMENT "Building the ${name} fuzzer with clang"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${binary})
  add_test(NAME ${name}
           COMMAND ${binary} -runs=${ARG_RUNS} -max_len=${ARG_MAX_LEN} -seed=1 ${ARG_ARGS}
                   -artifact_prefix=${CMAKE_BINARY_DIR}/${name}_
                   ${corpus} ${ARG_SEEDS} ${ARG_REGRESSIONS})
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
      # A library linked for the build tree only passes its headers on there too; link-only and
      # other generator expressions carry no headers we use.
      if(lib MATCHES "^\\$<BUILD_INTERFACE:([^$<>]+)>$")
        list(APPEND queue ${CMAKE_MATCH_1})
      elseif(lib AND NOT lib MATCHES "\\$<")
        list(APPEND queue ${lib})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# face_declare_folder(<target> <folder>): <target> is the library of the source folder <folder>
# (the sources and headers below it, test/, bench/, fuzz/ and testing/ folders aside, and those of
# folders declared below it). Its links are the folder's declared uses: the include-direction tests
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
# Folders of code that only tests, benchmarks and fuzzers use, wherever they lie.
set(FACE_TEST_FOLDER_REGEX "(^|/)(test|tests|bench|fuzz|testing)/")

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

# <out>: the folders of <folders> that the link entries among the remaining arguments name,
# those inside a generator expression ($<BUILD_INTERFACE:...>, $<$<CONFIG:...>:...>) too: a use
# is a use whatever the build it is made for.
function(_face_linked_folders out folders)
  set(kept)
  foreach(entry IN LISTS ARGN)
    string(REGEX REPLACE "[$<>:,]" ";" names "${entry}")
    _face_only_folders(named "${folders}" ${names})
    list(APPEND kept ${named})
  endforeach()
  list(REMOVE_DUPLICATES kept)
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# <out>: the sources of <target> in the source tree (the build tree aside) as absolute paths, and
# <test_out>: those of them that lie in a test folder (FACE_TEST_FOLDER_REGEX).
function(_face_target_sources target out test_out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(kept)
  set(test)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${dir})
    string(FIND "${source}/" "${CMAKE_BINARY_DIR}/" in_build)
    string(FIND "${source}/" "${CMAKE_SOURCE_DIR}/" in_source)
    if(in_build EQUAL 0 OR NOT in_source EQUAL 0)
      continue()
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(relative MATCHES "${FACE_TEST_FOLDER_REGEX}")
      list(APPEND test ${source})
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
  set(${test_out} ${test} PARENT_SCOPE)
endfunction()

# <out>: whether <target> is test code: a test program (face_add_gtest, face_add_race_test), a
# target declared in a test folder, or one that builds nothing but <test_sources>. Any other
# target is a library or program of the product, a declared folder's library always.
function(_face_is_test_code target sources test_sources out)
  get_target_property(marked ${target} FACE_TEST_CODE)
  get_target_property(folder ${target} FACE_FOLDER)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  set(test FALSE)
  if(marked OR "${relative}/" MATCHES "${FACE_TEST_FOLDER_REGEX}")
    set(test TRUE)
  elseif(NOT folder AND sources STREQUAL test_sources)
    set(test TRUE)
  endif()
  set(${out} ${test} PARENT_SCOPE)
endfunction()

# <out>: the folder, relative to the build tree, of <target>'s objects.
function(_face_objects_folder target out)
  get_target_property(binary_dir ${target} BINARY_DIR)
  file(RELATIVE_PATH objects ${CMAKE_BINARY_DIR} ${binary_dir}/CMakeFiles/${target}.dir)
  set(${out} "${objects}/" PARENT_SCOPE)
endfunction()

# Written once every folder has declared its links: per folder its directory, the folders it
# links itself (USES), the folders whose headers it may include (REACH: itself and all it takes
# usage requirements from) and its include path as the compiler gets it (INCLUDES); per library
# or program of the product that builds code of the source tree (any target but test code,
# _face_is_test_code) its sources, those of them in test folders, the folders it reaches, the
# folder of its objects, whose dependency records the include-direction tests read, and that of
# the target whose precompiled header it reuses; and the folders that some include-direction test
# scans.
function(_face_write_folder_manifest)
  get_property(folders GLOBAL PROPERTY FACE_DECLARED_FOLDERS)
  get_property(scanned GLOBAL PROPERTY FACE_INCLUDE_SCANNED_DIRS)
  set(text "set(FACE_DECLARED_FOLDERS \"${folders}\")\n")
  string(APPEND text "set(FACE_PROJECT_DIRS \"${CMAKE_SOURCE_DIR};${CMAKE_BINARY_DIR}\")\n"
                     "set(FACE_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\n"
                     "set(FACE_BINARY_DIR \"${CMAKE_BINARY_DIR}\")\n"
                     "set(FACE_TEST_FOLDER_REGEX \"${FACE_TEST_FOLDER_REGEX}\")\n"
                     "set(FACE_INCLUDE_SCANNED_DIRS \"${scanned}\")\n")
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
    _face_linked_folders(uses "${folders}" ${links})
    face_usage_closure(${target} closure)
    _face_only_folders(reach "${folders}" ${closure})
    string(APPEND text "set(FACE_FOLDER_${target} \"${folder}\")\n"
                       "set(FACE_USES_${target} \"${uses}\")\n"
                       "set(FACE_REACH_${target} \"${reach}\")\n"
                       "set(FACE_INCLUDES_${target} \"${includes}\")\n")
  endforeach()
  face_project_targets(targets)
  set(products)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    _face_target_sources(${target} sources test_sources)
    if(NOT sources)
      continue()
    endif()
    _face_is_test_code(${target} "${sources}" "${test_sources}" is_test)
    if(is_test)
      continue()
    endif()
    list(APPEND products ${target})
    face_usage_closure(${target} closure)
    _face_only_folders(reach "${folders}" ${closure})
    _face_objects_folder(${target} objects)
    set(pch_objects "")
    get_target_property(pch_owner ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(pch_owner)
      _face_objects_folder(${pch_owner} pch_objects)
    endif()
    string(APPEND text "set(FACE_TARGET_SOURCES_${target} \"${sources}\")\n"
                       "set(FACE_TARGET_TEST_SOURCES_${target} \"${test_sources}\")\n"
                       "set(FACE_TARGET_REACH_${target} \"${reach}\")\n"
                       "set(FACE_TARGET_OBJECTS_${target} \"${objects}\")\n"
                       "set(FACE_TARGET_PCH_FROM_${target} \"${pch_owner}\")\n"
                       "set(FACE_TARGET_PCH_OBJECTS_${target} \"${pch_objects}\")\n")
  endforeach()
  string(APPEND text "set(FACE_PRODUCT_TARGETS \"${products}\")\n")
  file(GENERATE OUTPUT ${FACE_FOLDER_MANIFEST} CONTENT "${text}")
endfunction()

# face_add_include_direction_test(<name> UNDER <dirs>... [BELOW <targets>...]
#                                 [PROBES <target>:<header>...])
# A test that every include of every file of the folders declared below <dirs> reaches only the
# folder itself and what the folder declares it uses, whichever way the include is written
# ("../camera/x.h", an include directory added by hand, an absolute path), and never a test,
# benchmark, fuzzer or testing folder: each include is resolved as the compiler resolves it, and
# what the compiler itself read for each object of the folders' code (its dependency records)
# is held to the same rules. It also holds each folder's declared uses to folders declared before
# it below <dirs>, or named in BELOW (folders of lower libraries, checked by their own test), so
# that an edge sideways or upward fails even when it is declared.
# Each PROBES pair also compiles a source made of one include of <header> with the usage
# requirements of <target>, which passes only when the header is not found: an include that
# would run the wrong way stays out of reach (face_expose_folder).
function(face_add_include_direction_test name)
  cmake_parse_arguments(ARG "" "" "UNDER;BELOW;PROBES" ${ARGN})
  if(NOT FACE_BUILD_TESTS OR FACE_ENABLE_THREAD_SANITIZER)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY FACE_INCLUDE_SCANNED_DIRS ${ARG_UNDER})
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
                   -DGENERATOR=${CMAKE_GENERATOR} -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
                   -P ${FACE_CMAKE_DIR}/CheckIncludeDirections.cmake)
  # The probes build in the tree's own folder; two builds there at once would clash.
  set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
endfunction()

# face_add_folder_coverage_test(<name> ROOTS <dirs>...)
# A test that no code escapes the include-direction tests: every source below <dirs> that a
# library or program builds for the product lies in a declared folder (face_declare_folder) that
# the target is or links, and every declared folder lies below the folders that an
# include-direction test scans.
function(face_add_folder_coverage_test name)
  cmake_parse_arguments(ARG "" "" "ROOTS" ${ARGN})
  if(NOT FACE_BUILD_TESTS OR FACE_ENABLE_THREAD_SANITIZER)
    return()
  endif()
  string(REPLACE ";" "," roots "${ARG_ROOTS}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${FACE_FOLDER_MANIFEST} -DROOTS=${roots}
                   -P ${FACE_CMAKE_DIR}/CheckFolderCoverage.cmake)
endfunction()
