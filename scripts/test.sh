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

# intercept_tls_get_addr=0: this libasan's record of dynamic TLS goes stale when a test dlcloses
# libondra, and the leak check at exit then crashes on it ("Tracer caught signal 11"), depending
# only on how the test program happens to be laid out.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=${ROOT}/scripts/lsan.supp"
cd "$BUILD"
ctest --output-on-failure --no-tests=error -j "$JOBS" "$@"
