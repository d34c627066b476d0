# Fails unless the program of every test of the build tree BUILD_DIR defines HOOK (the sanitizer's
# default-options function, face_sanitizer_options): so that each runs with its sanitizer options
# whoever starts it, ctest, a person at any folder or another test.
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 --test-dir ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE json ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest cannot list the tests of ${BUILD_DIR}:\n${error}")
endif()

# The programs of the build tree that the tests run (a program may be run by many shards).
set(programs)
string(JSON test_count LENGTH "${json}" tests)
math(EXPR last "${test_count} - 1")
foreach(t RANGE ${last})
  string(JSON argument_count ERROR_VARIABLE no_command LENGTH "${json}" tests ${t} command)
  if(no_command)
    continue()
  endif()
  math(EXPR last_argument "${argument_count} - 1")
  foreach(a RANGE ${last_argument})
    string(JSON argument GET "${json}" tests ${t} command ${a})
    string(FIND "${argument}" "${BUILD_DIR}/" at)
    if(at EQUAL 0 AND EXISTS "${argument}" AND NOT IS_DIRECTORY "${argument}")
      file(READ "${argument}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        list(APPEND programs "${argument}")
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES programs)

set(missing)
foreach(program IN LISTS programs)
  execute_process(COMMAND nm --defined-only ${program} RESULT_VARIABLE result
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm cannot read ${program}:\n${error}")
  endif()
  if(NOT symbols MATCHES " T ${HOOK}\n")
    list(APPEND missing "${program}")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "test programs without their sanitizer options (${HOOK}):\n  ${text}")
endif()
list(LENGTH programs program_count)
message(STATUS "all ${program_count} test programs hold their sanitizer options")
