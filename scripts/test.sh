#!/usr/bin/env bash
# Builds (incrementally) and tests two trees: the sanitizer tree in build-asan/ (AddressSanitizer
# and UndefinedBehaviorSanitizer, every test), then the thread-race tree in build-tsan/
# (ThreadSanitizer, only the tests that run threads). Extra arguments go to ctest in both;
# FACE_STAGES="asan" or "tsan" runs one stage only. Run scripts/setup.sh once first: it installs
# the dependencies.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib.sh
source "${ROOT}/scripts/lib.sh"
STAGES="${FACE_STAGES:-asan tsan}"

# configure_tree <folder> <optimisation> <cmake options...>
configure_tree() {
  local build="$1" optimisation="$2"
  shift 2
  cmake -S "$ROOT" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="${optimisation} -g1" \
    -DCMAKE_C_FLAGS_DEBUG="${optimisation} -g1" \
    -DFACE_BUILD_BENCHMARKS=OFF \
    -DCMAKE_PREFIX_PATH="${NCNN_PREFIX}" \
    -DANNOY_INCLUDE_DIR="${ANNOY_PREFIX}/include" \
    "$@"
}

# Each program holds its sanitizer options (tests/support/src/sanitizer_options.cpp), so ctest
# run by hand in either tree, or a test program run by hand, gives the same results as this.
run_tests() {
  local build="$1" no_tests="$2"
  shift 2
  (cd "$build" && ctest --output-on-failure --no-tests="$no_tests" -j "$JOBS" "$@")
}

# -O0 with line tables only: sanitizer reports keep file and line, and the instrumented tree
# builds in well under half the time -O1 -g takes, which is what keeps a fresh 2-core CI run
# short. No test runs the benchmarks, so the sanitizer tree leaves them to the optimised tree in
# build/.
if [[ " ${STAGES} " == *" asan "* ]]; then
  configure_tree "${ROOT}/build-asan" -O0 -DFACE_ENABLE_SANITIZERS=ON
  cmake --build "${ROOT}/build-asan" -j "$JOBS"
  run_tests "${ROOT}/build-asan" error "$@"
fi

# The thread-race stage: a report of ThreadSanitizer in the project's own code ends its test
# program with a failure. Only the race programs (face_add_race_test) and what their tests load
# are built, at -Og: as quick to compile as -O0, and it runs the instrumented threads at a
# bearable speed. With arguments, a filter may leave this tree without a test to run.
if [[ " ${STAGES} " == *" tsan "* ]]; then
  configure_tree "${ROOT}/build-tsan" -Og -DFACE_ENABLE_THREAD_SANITIZER=ON
  cmake --build "${ROOT}/build-tsan" -j "$JOBS" --target face_race_tests
  run_tests "${ROOT}/build-tsan" "$([ $# -eq 0 ] && echo error || echo ignore)" "$@"
fi
