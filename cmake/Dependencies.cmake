# Every third-party library is found here once; targets link the imported names.

find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(ncnn REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(jsoncpp REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)

# Header-only or plain-library dependencies without a packaged CMake config.
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
find_path(LIBSVM_INCLUDE_DIR libsvm/svm.h REQUIRED)
find_library(LIBSVM_LIBRARY NAMES svm REQUIRED)

set(ANNOY_INCLUDE_DIR "" CACHE PATH "Directory that holds annoy/annoylib.h")
find_path(ANNOY_HEADER_DIR annoy/annoylib.h HINTS ${ANNOY_INCLUDE_DIR} REQUIRED)

add_library(face_rapidjson INTERFACE)
target_include_directories(face_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
add_library(face_cli11 INTERFACE)
target_include_directories(face_cli11 SYSTEM INTERFACE ${CLI11_INCLUDE_DIR})
add_library(face_libsvm INTERFACE)
target_include_directories(face_libsvm SYSTEM INTERFACE ${LIBSVM_INCLUDE_DIR})
target_link_libraries(face_libsvm INTERFACE ${LIBSVM_LIBRARY})
add_library(face_annoy INTERFACE)
target_include_directories(face_annoy SYSTEM INTERFACE ${ANNOY_HEADER_DIR})
# Debian splits OpenCV into per-module packages; only the umbrella package
# carries the CMake config, so the modules in use are found one by one.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(face_opencv INTERFACE)
target_include_directories(face_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(module IN ITEMS imgcodecs imgproc core)
  find_library(OPENCV_${module}_LIBRARY NAMES opencv_${module} REQUIRED)
  target_link_libraries(face_opencv INTERFACE ${OPENCV_${module}_LIBRARY})
endforeach()

find_program(GO_EXECUTABLE go HINTS /usr/local/go/bin /usr/lib/go/bin)
