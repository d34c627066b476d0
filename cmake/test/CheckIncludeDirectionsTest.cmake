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

# Runs the checks of the small tree; `expected` is "" where they must pass, else a text their
# failure must show.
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

# Runs the check with `text` in place of the file at `relative` (a new file when there is none),
# then puts the file back.
function(check_with_file name relative text expected)
  set(original "")
  set(existed FALSE)
  if(EXISTS ${tree}/${relative})
    file(READ ${tree}/${relative} original)
    set(existed TRUE)
  endif()
  file(WRITE ${tree}/${relative} "${text}")
  check("${name}" "${expected}")
  if(existed)
    file(WRITE ${tree}/${relative} "${original}")
  else()
    file(REMOVE ${tree}/${relative})
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(spoof "../antispoof/Spoof.h")
set(reaches_spoof "#include \"${spoof}\" reaches mini_antispoof")
configure()
check("the tree as it stands" "")
check_with_line("a sideways include beside the path" camera/Camera.cpp
                "#include \"${spoof}\"" "camera/Camera.cpp: ${reaches_spoof}")
check_with_line("an upward include beside the path" recognizer/Recognizer.h
                "#include \"../camera/Camera.h\""
                "recognizer/Recognizer.h: #include \"../camera/Camera.h\" reaches mini_camera")
check_with_line("a header that only an including folder's path resolves" foundation/Base.h
                "#include \"Bridge.h\""
                "foundation/Base.h: #include \"Bridge.h\" is resolved only through another folder's include path, to mini_bridge")
check_with_line("an include of something outside every folder" bridge/Bridge.cpp
                "#include \"../CMakeLists.txt\""
                "which belongs to no declared folder")
check_with_line("a folder's own test header" antispoof/Spoof.cpp
                "#include \"test/SpoofFixture.h\""
                "antispoof/Spoof.cpp: #include \"test/SpoofFixture.h\" reaches the test code antispoof/test/SpoofFixture.h")
check_with_line("a used folder's testing header" camera/Camera.cpp
                "#include \"../foundation/testing/FakeBase.h\""
                "reaches the test code foundation/testing/FakeBase.h")
check_with_line("a folder's own benchmark header" bridge/Bridge.cpp
                "#include \"bench/BridgeBench.h\""
                "reaches the test code bridge/bench/BridgeBench.h")
check_with_line("a used folder's fuzzer header" recognizer/Recognizer.cpp
                "#include \"../bridge/fuzz/BridgeFuzz.h\""
                "reaches the test code bridge/fuzz/BridgeFuzz.h")
check_with_line("a wrong way out of common/" common/Common.h
                "#include \"../camera/Camera.h\""
                "common/Common.h: #include \"../camera/Camera.h\" reaches mini_camera")
check_with_line("an include through a macro" camera/Camera.cpp
                "#define SPOOF_HEADER \"${spoof}\"\n#include SPOOF_HEADER"
                "mini_camera reads mini_antispoof (${tree}/antispoof/Spoof.h)")
check_with_line("an include continued on the next line" camera/Camera.cpp
                "#include \\\n  \"${spoof}\"" "camera/Camera.cpp: ${reaches_spoof}")
check_with_line("an include by absolute path" camera/Camera.cpp
                "#include \"${tree}/antispoof/Spoof.h\""
                "camera/Camera.cpp: #include \"${tree}/antispoof/Spoof.h\" reaches mini_antispoof")
check_with_line("an include in a .ipp file" camera/CameraParts.ipp
                "#include \"${spoof}\"" "camera/CameraParts.ipp: ${reaches_spoof}")
check_with_line("an include in a .hxx file" camera/CameraParts.hxx
                "#include \"${spoof}\"" "camera/CameraParts.hxx: ${reaches_spoof}")
check_with_line("an include after a comment with an unbalanced bracket" camera/Camera.cpp
                "// the first of a[0\n#include \"${spoof}\"" "camera/Camera.cpp: ${reaches_spoof}")
check_with_file("an include hidden from the line by a comment" camera/CameraHidden.cpp
                "#/* a comment */include \"${spoof}\"\n"
                "camera/CameraHidden.cpp: # include \"${spoof}\" reaches mini_antispoof")

configure(-DCAMERA_USES_ANTISPOOF=ON)
check("a sideways edge declared" "mini_camera uses mini_antispoof, which is not below it")
configure(-DCAMERA_USES_ANTISPOOF=OFF -DCAMERA_SEES_ANTISPOOF=ON)
check_with_line("a sideways include through a path added by hand" camera/Camera.cpp
                "#include \"Spoof.h\"" "camera/Camera.cpp: #include \"Spoof.h\" reaches mini_antispoof")
configure(-DCAMERA_SEES_ANTISPOOF=OFF -DCAMERA_FORCES_SPOOF=ON)
check("a header forced into every source by a compiler option"
      "mini_camera reads mini_antispoof (${tree}/antispoof/Spoof.h)")
configure(-DCAMERA_FORCES_SPOOF=OFF -DCAMERA_USES_ANTISPOOF_IN_THE_BUILD=ON)
check("a sideways edge declared for the build tree only"
      "mini_camera uses mini_antispoof, which is not below it")
configure(-DCAMERA_USES_ANTISPOOF_IN_THE_BUILD=OFF -DCAMERA_SEES_PLANTED_HEADER=ON)
check_with_line("a header copied below the build tree's CMakeFiles/" camera/Camera.cpp
                "#include \"Spoof.h\""
                "mini_camera reads ${build}/CMakeFiles/planted/Spoof.h, which belongs to no declared folder")
configure(-DCAMERA_SEES_PLANTED_HEADER=OFF -DCOMMON_REUSES_CAMERA_PCH=ON)
check("a precompiled header of another folder, reused"
      "mini_common reads mini_camera (${tree}/camera/Camera.h), which mini_common does not use (the compiler's dependency records of its objects and of the precompiled header of mini_camera, which it reuses)")
configure(-DCOMMON_REUSES_CAMERA_PCH=OFF -DFOUNDATION_BUILDS_A_TEST=ON)
check("a library of the product that builds a test source"
      "mini_foundation, a library or program of the product, builds the test code foundation/test/BaseTest.cpp")
check("what a test source in a library of the product includes"
      "mini_foundation reads mini_common (${tree}/common/Common.h)")
configure(-DFOUNDATION_BUILDS_A_TEST=OFF -DLOOSE_LIBRARY=ON)
check("a library of sources in no declared folder"
      "mini_loose builds loose/Loose.cpp, which lies in no declared folder")
configure(-DLOOSE_LIBRARY=OFF -DCOMMON_UNSCANNED=ON)
check("a declared folder that no test scans"
      "the declared folder mini_common (${tree}/common) is scanned by no include-direction test")

# The compiler's records of a tree below /usr/ are held to the rules like any other tree's; only
# the system's headers are passed over.
file(WRITE ${WORK}/usr_manifest.cmake
     "set(FACE_PROJECT_DIRS \"/usr/src/face;/usr/src/face/build\")\n"
     "set(FACE_SOURCE_DIR /usr/src/face)\nset(FACE_BINARY_DIR /usr/src/face/build)\n")
set(MANIFEST ${WORK}/usr_manifest.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../FolderManifest.cmake)
foreach(path IN ITEMS /usr/src/face/camera/Camera.h /usr/src/face/build/include_roots/x/Camera.h)
  if(NOT path MATCHES "${FACE_PROJECT_PATH_REGEX}")
    set(failures "${failures}\na tree below /usr/: ${path} is taken for a system header")
  endif()
endforeach()
foreach(path IN ITEMS /usr/include/stdio.h /usr/src/face-other/Camera.h)
  if(path MATCHES "${FACE_PROJECT_PATH_REGEX}")
    set(failures "${failures}\na tree below /usr/: ${path} is taken for one of its files")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "the include-direction check missed:${failures}")
endif()
message(STATUS "the include-direction check passes the sound tree and fails each fault")
