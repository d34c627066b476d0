# Run by the test of face_add_folder_coverage_test. MANIFEST is the declared folders' manifest
# (face_declare_folder); ROOTS, comma-separated, are the folders below which all code of the
# product must lie in declared folders.
#
# Fails for a source below ROOTS that a library or program of the product builds (any target but
# test code: test programs, targets declared in a test folder, targets of test sources only)
# while no declared folder holds it, or while the target neither is nor links that folder's
# library; for a source in a test folder that such a target builds, which no rule of the
# include-direction tests holds and which puts test code into the product; and for a declared
# folder that no include-direction test scans. Either way code would escape the
# include-direction tests.
cmake_minimum_required(VERSION 3.22)

include(${CMAKE_CURRENT_LIST_DIR}/FolderManifest.cmake)
string(REPLACE "," ";" ROOTS "${ROOTS}")

set(violations)

set(real_roots)
foreach(root IN LISTS ROOTS)
  file(REAL_PATH "${root}" root)
  list(APPEND real_roots "${root}")
endforeach()

set(source_count 0)
foreach(target IN LISTS FACE_PRODUCT_TARGETS)
  foreach(source IN LISTS FACE_TARGET_SOURCES_${target})
    file(REAL_PATH "${source}" source)
    below_any("${source}" "${real_roots}" covered)
    if(NOT covered)
      continue()
    endif()
    math(EXPR source_count "${source_count} + 1")
    file(RELATIVE_PATH shown "${FACE_SOURCE_DIR}" "${source}")
    owner_of("${source}" owner)
    in_test_folder("${source}" test)
    if(test)
      list(APPEND violations
           "${target}, a library or program of the product, builds the test code ${shown}")
    elseif(owner STREQUAL "")
      list(APPEND violations "${target} builds ${shown}, which lies in no declared folder")
    elseif(NOT owner IN_LIST FACE_TARGET_REACH_${target})
      list(APPEND violations
           "${target} builds ${shown} of ${owner}, which ${target} neither is nor links")
    endif()
  endforeach()
endforeach()

set(scanned_dirs)
foreach(dir IN LISTS FACE_INCLUDE_SCANNED_DIRS)
  file(REAL_PATH "${dir}" dir)
  list(APPEND scanned_dirs "${dir}")
endforeach()
foreach(folder IN LISTS FACE_DECLARED_FOLDERS)
  below_any("${ROOT_${folder}}" "${scanned_dirs}" scanned)
  if(NOT scanned)
    list(APPEND violations
         "the declared folder ${folder} (${ROOT_${folder}}) is scanned by no include-direction test")
  endif()
endforeach()

if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} piece(s) of code escape the include-direction tests:\n  ${text}")
endif()
list(LENGTH FACE_DECLARED_FOLDERS folder_count)
message(STATUS "${source_count} sources lie in ${folder_count} declared folders, all scanned")
