#!/usr/bin/env bash
# Builds (incrementally) the sanitizer tree in build-asan/ and runs every test.
# Run scripts/setup.sh once first: it installs the dependencies.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib.sh
source "${ROOT}/scripts/lib.sh"
BUILD="${ROOT}/build-asan"

# -O0 with line tables only: sanitizer reports keep file and line, and the
# instrumented tree builds in well under half the time -O1 -g takes, which is
# what keeps a fresh 2-core CI run short. No test runs the benchmarks, so the
# sanitizer tree leaves them to the optimised tree in build/.
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
  -DFACE_ENABLE_SANITIZERS=ON \
  -DFACE_BUILD_BENCHMARKS=OFF \
  -DCMAKE_PREFIX_PATH="${NCNN_PREFIX}" \
  -DANNOY_INCLUDE_DIR="${ANNOY_PREFIX}/include"
cmake --build "$BUILD" -j "$JOBS"

# The sanitizer options come with each test (cmake/FaceHelpers.cmake), so that ctest run by hand
# in build-asan/ gives the same results as this script.
cd "$BUILD"
ctest --output-on-failure --no-tests=error -j "$JOBS" "$@"
