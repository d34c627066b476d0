# Run by the tests of face_add_include_direction_test: builds each probe target of PROBES
# (<target>:<header>) in BUILD_DIR and fails unless each build fails for want of its header.
foreach(probe IN LISTS PROBES)
  string(REPLACE ":" ";" probe "${probe}")
  list(GET probe 0 target)
  list(GET probe 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "${target} reached ${header}, which it must not see")
  endif()
  string(FIND "${output}" "${header}: No such file or directory" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${target} failed, but not for want of ${header}:\n${output}")
  endif()
  message(STATUS "${target}: ${header} out of reach")
endforeach()
