# Run by the tests of face_add_include_direction_test. MANIFEST is the declared folders' manifest
# (face_declare_folder); FOLDERS, BELOW and PROBES come comma-separated.
#
# For every file of each folder of FOLDERS it resolves each include the way the compiler does
# (a quoted name first beside the including file, then along the folder's include path) and
# fails when the file found belongs to a folder the including folder does not reach through
# its declared uses. An include its own include path cannot resolve, while another folder's
# can, names a header of that folder too. Each folder's declared uses must lie before it in
# FOLDERS or in BELOW.
cmake_minimum_required(VERSION 3.22)

include(${MANIFEST})
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
string(REPLACE "," ";" BELOW "${BELOW}")
string(REPLACE "," ";" PROBES "${PROBES}")

set(violations)

# Folder directories as real paths, longest first, so that a folder nested in another (a
# library of its own below it) owns its files.
set(roots)
foreach(folder IN LISTS FACE_DECLARED_FOLDERS)
  file(REAL_PATH "${FACE_FOLDER_${folder}}" root)
  set(ROOT_${folder} "${root}")
  string(LENGTH "${root}" length)
  math(EXPR key "100000 + ${length}")
  list(APPEND roots "${key}|${folder}")
endforeach()
list(SORT roots ORDER DESCENDING)

# The declared folder that holds `path` (a real path), or "".
function(owner_of path out)
  foreach(entry IN LISTS roots)
    string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
    string(FIND "${path}" "${ROOT_${folder}}/" at)
    if(at EQUAL 0)
      set(${out} ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Whether `path` lies in the project (source or build tree).
function(in_project path out)
  foreach(project_dir IN LISTS FACE_PROJECT_DIRS)
    string(FIND "${path}/" "${project_dir}/" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The include directories of `folder` that lie in the project: only they can hold a header of a
# folder.
function(project_includes folder out)
  set(kept)
  foreach(dir IN LISTS FACE_INCLUDES_${folder})
    in_project("${dir}" inside)
    if(inside)
      list(APPEND kept "${dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kept)
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# The first existing file of `name` below `dirs`, or "".
function(find_in dirs name out)
  foreach(dir IN LISTS dirs)
    if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
      set(${out} "${dir}/${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(every_include_dir)
foreach(folder IN LISTS FACE_DECLARED_FOLDERS)
  project_includes(${folder} dirs)
  list(APPEND every_include_dir ${dirs})
endforeach()
list(REMOVE_DUPLICATES every_include_dir)

# Declared uses run downward only.
set(lower ${BELOW})
foreach(folder IN LISTS FOLDERS)
  if(NOT DEFINED FACE_FOLDER_${folder})
    message(FATAL_ERROR "${folder} is not a declared folder")
  endif()
  foreach(used IN LISTS FACE_USES_${folder})
    if(NOT used IN_LIST lower)
      list(APPEND violations "${folder} uses ${used}, which is not below it")
    endif()
  endforeach()
  list(APPEND lower ${folder})
endforeach()

set(file_count 0)
foreach(folder IN LISTS FOLDERS)
  set(reach ${folder} ${FACE_REACH_${folder}})
  project_includes(${folder} dirs)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT_${folder}}/*.h" "${ROOT_${folder}}/*.hpp"
       "${ROOT_${folder}}/*.inl" "${ROOT_${folder}}/*.c" "${ROOT_${folder}}/*.cc"
       "${ROOT_${folder}}/*.cpp")
  foreach(path IN LISTS files)
    file(RELATIVE_PATH inside "${ROOT_${folder}}" "${path}")
    if(inside MATCHES "(^|/)(test|bench|fuzz)/")
      continue()
    endif()
    owner_of("${path}" owner)
    if(NOT owner STREQUAL folder)
      continue()
    endif()
    math(EXPR file_count "${file_count} + 1")
    get_filename_component(here "${path}" DIRECTORY)
    file(STRINGS "${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(name "${CMAKE_MATCH_2}")
      string(STRIP "${line}" line)
      set(found "")
      if(CMAKE_MATCH_1 STREQUAL "\"")
        find_in("${here}" "${name}" found)
      endif()
      if(NOT found)
        find_in("${dirs}" "${name}" found)
      endif()
      set(how "reaches")
      if(NOT found)
        # Out of the folder's own reach: it compiles only where an including folder supplies it.
        find_in("${every_include_dir}" "${name}" found)
        set(how "is resolved only through another folder's include path, to")
      endif()
      if(NOT found)
        continue()
      endif()
      file(REAL_PATH "${found}" target)
      owner_of("${target}" target_owner)
      file(RELATIVE_PATH shown "${ROOT_${folder}}/.." "${path}")
      if(target_owner STREQUAL "")
        in_project("${target}" inside)
        if(inside)
          list(APPEND violations
               "${shown}: ${line} ${how} ${target}, which belongs to no declared folder")
        endif()
      elseif(NOT target_owner IN_LIST reach)
        list(APPEND violations
             "${shown}: ${line} ${how} ${target_owner} (${target}), which ${folder} does not use")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} include(s) or use(s) run against the declared folders:\n  ${text}")
endif()
list(LENGTH FOLDERS folder_count)
message(STATUS "${file_count} files of ${folder_count} folders include only what they use")

if(PROBES)
  include(${CMAKE_CURRENT_LIST_DIR}/CheckIncludeProbes.cmake)
endif()
