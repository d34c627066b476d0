# What keeps a cold build on a two-core machine short, applied to every
# target of the project without any target asking for it: unity builds in
# batches, and precompiled third-party headers for targets with several
# batches. Include it from the top-level CMakeLists before any target.

option(FACE_UNITY_BUILD "Compile each target's sources in batches (CMake unity build)" ON)
set(FACE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
option(FACE_PRECOMPILE_HEADERS "Precompile the heavy third-party headers per target" ON)

# Every target created below inherits these.
if(FACE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${FACE_UNITY_BATCH_SIZE})
endif()

# A source that cannot share a batch (a clash no rename can cure, or a file
# that must see a macro before any header) is compiled on its own.
function(face_exclude_from_unity)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Link target | comma-separated headers worth precompiling for every target that sees it.
# Only headers that many sources include: a rarely used one makes each
# precompiled header bigger for all.
set(FACE_PCH_MAP
    "GTest::gtest|<gtest/gtest.h>"
    "face_opencv|<opencv2/core.hpp>,<opencv2/imgproc.hpp>"
    "nlohmann_json::nlohmann_json|<nlohmann/json.hpp>"
    "spdlog::spdlog|<spdlog/spdlog.h>"
    "ncnn|<net.h>")

# The libraries of FACE_PCH_MAP that <target> takes usage requirements from,
# and their headers worth precompiling.
function(_face_pch_headers target libraries_out headers_out)
  face_usage_closure(${target} used)
  set(libraries)
  set(headers)
  foreach(entry IN LISTS FACE_PCH_MAP)
    string(REPLACE "|" ";" pair "${entry}")
    string(REPLACE "," ";" pair "${pair}")
    list(POP_FRONT pair dependency)
    if(dependency IN_LIST used)
      list(APPEND libraries ${dependency})
      foreach(header IN LISTS pair)
        list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
      endforeach()
    endif()
  endforeach()
  set(${libraries_out} ${libraries} PARENT_SCOPE)
  set(${headers_out} ${headers} PARENT_SCOPE)
endfunction()

function(_face_precompile_target target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  get_target_property(sources ${target} SOURCES)
  if(imported OR own OR reused OR NOT sources
     OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH sources count)
  # One batch gains nothing from a precompiled header: it parses the headers
  # once either way and pays for writing the header on top. A header shared
  # by a family of libraries pays off whatever the size of its owner.
  if(FACE_UNITY_BUILD)
    set(least ${FACE_UNITY_BATCH_SIZE})
  else()
    set(least 2)
  endif()
  get_target_property(shared ${target} FACE_PCH_SHARED)
  if(count LESS_EQUAL least AND NOT shared)
    return()
  endif()
  _face_pch_headers(${target} libraries headers)
  if(headers)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# face_share_precompiled_headers(<owner> <targets...>): a library split into
# many small targets, one batch each, would parse the heavy headers once per
# target; instead the targets reuse the precompiled header of <owner>. A
# precompiled header is only valid with the flags it was made with, and the
# heavy libraries bring flags of their own (ncnn's -fopenmp), so only a target
# that links every heavy library of the owner shares it; the others keep the
# rule of their size. Declare every target's links first.
function(face_share_precompiled_headers owner)
  if(NOT FACE_PRECOMPILE_HEADERS)
    return()
  endif()
  _face_pch_headers(${owner} needed headers)
  if(NOT needed)
    return()
  endif()
  set_property(TARGET ${owner} PROPERTY FACE_PCH_SHARED ON)
  foreach(target IN LISTS ARGN)
    _face_pch_headers(${target} has headers)
    set(missing ${needed})
    if(has)
      list(REMOVE_ITEM missing ${has})
    endif()
    if(NOT target STREQUAL owner AND NOT missing)
      target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()

function(_face_precompile_directory dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    _face_precompile_target(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _face_precompile_directory(${subdir})
  endforeach()
endfunction()

# Runs once every directory has declared its targets.
function(_face_precompile_all)
  _face_precompile_directory(${CMAKE_SOURCE_DIR})
endfunction()

if(FACE_PRECOMPILE_HEADERS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _face_precompile_all)
endif()
