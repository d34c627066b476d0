# Runs the include-direction check (CheckIncludeDirections.cmake) on a copy of the small tree in
# include_directions/: as it stands, where it must pass, and with one fault at a time, where it
# must fail with the line that names the fault. Takes WORK (a scratch folder), GENERATOR and CXX.
cmake_minimum_required(VERSION 3.22)

set(tree ${WORK}/tree)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/include_directions/ DESTINATION ${tree})

function(configure)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${GENERATOR}
                          -DCMAKE_CXX_COMPILER=${CXX}
                          -DFACE_CMAKE_DIR=${CMAKE_CURRENT_LIST_DIR}/.. ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the small tree does not configure:\n${output}")
  endif()
endfunction()

set(failures)

# Runs the check; `expected` is "" where it must pass, else a text its failure must show.
function(check name expected)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      set(failures "${failures}\n${name}: the check failed:\n${output}" PARENT_SCOPE)
    endif()
    return()
  endif()
  string(FIND "${output}" "${expected}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    set(failures "${failures}\n${name}: expected a failure naming\n  ${expected}\ngot:\n${output}"
        PARENT_SCOPE)
  endif()
endfunction()

# Runs the check with `line` added to the file at `relative`, then puts the file back.
function(check_with_line name relative line expected)
  file(READ ${tree}/${relative} original)
  file(APPEND ${tree}/${relative} "${line}\n")
  check("${name}" "${expected}")
  file(WRITE ${tree}/${relative} "${original}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

configure()
check("the tree as it stands" "")
check_with_line("a sideways include beside the path" camera/Camera.cpp
                "#include \"../antispoof/Spoof.h\""
                "camera/Camera.cpp: #include \"../antispoof/Spoof.h\" reaches mini_antispoof")
check_with_line("an upward include beside the path" recognizer/Recognizer.h
                "#include \"../camera/Camera.h\""
                "recognizer/Recognizer.h: #include \"../camera/Camera.h\" reaches mini_camera")
check_with_line("a header that only an including folder's path resolves" foundation/Base.h
                "#include \"Bridge.h\""
                "foundation/Base.h: #include \"Bridge.h\" is resolved only through another folder's include path, to mini_bridge")
check_with_line("an include of something outside every folder" bridge/Bridge.cpp
                "#include \"../CMakeLists.txt\""
                "which belongs to no declared folder")

configure(-DCAMERA_USES_ANTISPOOF=ON)
check("a sideways edge declared" "mini_camera uses mini_antispoof, which is not below it")
configure(-DCAMERA_USES_ANTISPOOF=OFF -DCAMERA_SEES_ANTISPOOF=ON)
check_with_line("a sideways include through a path added by hand" camera/Camera.cpp
                "#include \"Spoof.h\""
                "camera/Camera.cpp: #include \"Spoof.h\" reaches mini_antispoof")

if(failures)
  message(FATAL_ERROR "the include-direction check missed:${failures}")
endif()
message(STATUS "the include-direction check passes the sound tree and fails each fault")
