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

# Whether `path` (a real path) is a file that the build makes for one of the targets whose
# objects lie in `objects` (folders relative to the build tree), which belongs to the target it
# is made for: its unity sources and its precompiled header. Nothing else the build tree holds
# stands in for a folder's own file, in CMakeFiles/ or anywhere else.
function(made_by_build path objects out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(dir IN LISTS objects)
    set(prefix "${FACE_BINARY_DIR}/${dir}")
    string(FIND "${path}" "${prefix}" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    string(LENGTH "${prefix}" length)
    string(SUBSTRING "${path}" ${length} -1 inside)
    if(inside MATCHES "^(Unity/unity_[0-9]+_(c|cxx)\\.(c|cxx)|cmake_pch\\.(h|hxx)(\\.c|\\.cxx)?)$")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# FACE_PROJECT_PATH_REGEX: matches an absolute path in the project (source or build tree),
# wherever the project lies; the compiler's records name every system header besides.
set(FACE_PROJECT_PATH_REGEX)
foreach(dir IN LISTS FACE_PROJECT_DIRS)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${dir}")
  if(FACE_PROJECT_PATH_REGEX)
    string(APPEND FACE_PROJECT_PATH_REGEX "|")
  endif()
  string(APPEND FACE_PROJECT_PATH_REGEX "${escaped}/")
endforeach()
set(FACE_PROJECT_PATH_REGEX "^(${FACE_PROJECT_PATH_REGEX})")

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
