#!/usr/bin/env bash
# Measures a cold CI run the way a new two-core machine sees it: a fresh clone
# of a committed revision, an empty ccache and pip cache, ncnn and Annoy built
# into a temporary prefix, everything pinned to two cores. Prints the wall and
# CPU time of each phase of .ci/run. Nothing outside the temporary folder is
# written.
#
#   scripts/ci-cold.sh [REV]          REV defaults to HEAD
#   CORES=0,1  the cores to pin to (taskset list)
#   KEEP=1     keep the temporary folder (it is printed) for a look afterwards
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
REV="$(git -C "$ROOT" rev-parse "${1:-HEAD}")"
CORES="${CORES:-0,1}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/ci-cold.XXXXXX")"
# Open as a clone in CI is: some tests run the built programs as another user.
chmod 755 "$WORK"
LOG="${WORK}/ci-cold.log"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$WORK"' EXIT

git clone --quiet --no-checkout "$ROOT" "$WORK/tree"
git -C "$WORK/tree" checkout --quiet --detach "$REV"
# Third-party installs go to the temporary prefix, whatever the revision's
# pinned folder is.
sed -i "s|^THIRD_PARTY_ROOT=.*|THIRD_PARTY_ROOT=${WORK}/opt|" "$WORK/tree/scripts/deps.env"

unset JOBS
export CCACHE_DIR="${WORK}/ccache" PIP_CACHE_DIR="${WORK}/pip-cache" CI=true
mkdir -p "$CCACHE_DIR"
cd "$WORK/tree"

# Each phase is what .ci/run does, in the same order, split where the
# scripts allow it: setup.sh's steps one by one, then test.sh with `ctest -N`
# (configure and build only) for each of its trees, and once for the tests
# themselves. A revision whose test.sh has one tree builds it all in the first.
PHASES=(
  "apt:install_apt_packages"
  "ncnn:install_ncnn"
  "annoy:install_annoy"
  "optimised tree:build_tree"
  "sanitizer tree:FACE_STAGES=asan bash scripts/test.sh -N"
  "thread-race tree:FACE_STAGES=tsan bash scripts/test.sh -N"
  "tests:bash scripts/test.sh"
)

run_phase() {
  taskset -c "$CORES" bash -c \
    'set -euo pipefail; ROOT="$PWD"; source scripts/lib.sh; eval "$1"' _ "$1"
}

# Sets CPU to the user plus system seconds of every finished child process so
# far. The machine may be shared: wall time then says more about the load
# than about the tree, CPU time much less. Called directly, never in $(...):
# a subshell starts with empty counters.
children_cpu() {
  times >"${WORK}/times"
  CPU=$(tail -n 1 "${WORK}/times" | tr 'ms' '  ' |
    awk '{ printf "%d", $1 * 60 + $2 + $3 * 60 + $4 }')
}

echo "ci-cold: revision ${REV:0:12}, cores ${CORES} ($(taskset -c "$CORES" nproc) online), work ${WORK}"
echo "ci-cold: load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
total=0 total_cpu=0
report=()
for phase in "${PHASES[@]}"; do
  name="${phase%%:*}" command="${phase#*:}"
  children_cpu
  start=$(date +%s) cpu_start=$CPU
  echo "=== ${name}: ${command}" >>"$LOG"
  if ! run_phase "$command" >>"$LOG" 2>&1; then
    tail -n 60 "$LOG"
    echo "ci-cold: phase '${name}' failed; log in ${LOG}" >&2
    KEEP=1; trap - EXIT
    exit 1
  fi
  children_cpu
  seconds=$(($(date +%s) - start)) cpu=$((CPU - cpu_start))
  total=$((total + seconds)) total_cpu=$((total_cpu + cpu))
  report+=("$(printf '%-16s %4dm %02ds   cpu %4dm %02ds' "$name" $((seconds / 60)) \
    $((seconds % 60)) $((cpu / 60)) $((cpu % 60)))")
  echo "ci-cold: ${report[-1]}  (load $(cut -d' ' -f1-3 /proc/loadavg))"
done
grep -E '^[0-9]+% tests passed|tests failed out of' "$LOG" | tail -n 1 || true
printf 'ci-cold: %s\n' "${report[@]}"
printf 'ci-cold: %-16s %4dm %02ds   cpu %4dm %02ds\n' total $((total / 60)) $((total % 60)) \
  $((total_cpu / 60)) $((total_cpu % 60))
