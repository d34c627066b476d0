# Reads the declared folders' manifest MANIFEST (face_declare_folder) for the checks that hold code
# to its folders (CheckIncludeDirections.cmake, CheckFolderCoverage.cmake): which folder owns a
# file, whether a file lies in the project or in a test folder.

include(${MANIFEST})

# Folder directories as real paths, longest first, so that a folder nested in another (a
# library of its own below it) owns its files.
set(FACE_FOLDER_ROOTS)
foreach(folder IN LISTS FACE_DECLARED_FOLDERS)
  file(REAL_PATH "${FACE_FOLDER_${folder}}" root)
  set(ROOT_${folder} "${root}")
  string(LENGTH "${root}" length)
  math(EXPR key "100000 + ${length}")
  list(APPEND FACE_FOLDER_ROOTS "${key}|${folder}")
endforeach()
list(SORT FACE_FOLDER_ROOTS ORDER DESCENDING)
list(TRANSFORM FACE_FOLDER_ROOTS REPLACE "^[0-9]+\\|" "")

# The declared folder that holds `path` (a real path), or "".
function(owner_of path out)
  foreach(folder IN LISTS FACE_FOLDER_ROOTS)
    string(FIND "${path}" "${ROOT_${folder}}/" at)
    if(at EQUAL 0)
      set(${out} ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Whether `path` lies below one of `dirs`.
function(below_any path dirs out)
  foreach(dir IN LISTS dirs)
    string(FIND "${path}/" "${dir}/" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Whether `path` lies in the project (source or build tree).
function(in_project path out)
  below_any("${path}" "${FACE_PROJECT_DIRS}" inside)
  set(${out} ${inside} PARENT_SCOPE)
endfunction()

# Whether `path` (a real path) is a file that the build makes for itself (unity sources,
# precompiled headers), which belongs to the target that it is made for.
function(made_by_build path out)
  string(FIND "${path}" "${FACE_BINARY_DIR}/" in_build)
  string(FIND "${path}" "/CMakeFiles/" in_cmake_files)
  if(in_build EQUAL 0 AND NOT in_cmake_files EQUAL -1)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Whether `path` (a real path in the source tree) lies in a test, benchmark, fuzzer or testing
# folder: code that only those use.
function(in_test_folder path out)
  set(${out} FALSE PARENT_SCOPE)
  string(FIND "${path}/" "${FACE_BINARY_DIR}/" in_build)
  string(FIND "${path}/" "${FACE_SOURCE_DIR}/" in_source)
  if(in_build EQUAL 0 OR NOT in_source EQUAL 0)
    return()
  endif()
  file(RELATIVE_PATH relative "${FACE_SOURCE_DIR}" "${path}")
  if(relative MATCHES "${FACE_TEST_FOLDER_REGEX}")
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()
