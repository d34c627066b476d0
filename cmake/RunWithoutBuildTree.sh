#!/bin/sh
# RunWithoutBuildTree.sh <build tree> <program> [<NAME>=<value>...]
#
# Runs a test program of <build tree> as a copy of it whose build tree is gone: from a folder of
# its own outside the tree, with an empty environment but for the variables named (and
# GTEST_FILTER when this script has one), and with the tree out of sight: an empty file system
# lies over it in a mount namespace of this run alone, so the tree itself and every other process
# keep it. Ends with the program's status; with 77 (what ctest counts as skipped) when this
# machine gives no mount namespace to this user.
set -eu

tree=$1
program=$2
shift 2

if ! unshare --mount true 2>/dev/null; then
  echo "skipped: hiding the build tree takes a mount namespace (unshare --mount), which this" \
    "machine does not give this user"
  exit 77
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/face_copy_XXXXXX")
trap 'rm -rf "$folder"' EXIT
case "$(cd "$folder" && pwd -P)/" in
  "$(cd "$tree" && pwd -P)"/*)
    echo "the copy's folder $folder lies in the build tree: set TMPDIR to a folder outside it"
    exit 1
    ;;
esac
# Others may read it, as a copy anywhere else: some tests start the program as another user.
chmod 755 "$folder"
copy="$folder/${program##*/}"
# The program is bound over a file of the folder rather than copied (a sanitized test program is
# hundreds of megabytes); to the program, that file is itself.
: >"$copy"

status=0
unshare --mount --propagation private sh -c '
  tree=$1 program=$2 copy=$3
  shift 3
  mount --bind "$program" "$copy" && mount -t tmpfs -o size=64k,mode=0755 none "$tree" || exit 1
  if [ -e "$tree/CMakeCache.txt" ]; then
    echo "the build tree $tree is still in sight"
    exit 1
  fi
  cd "${copy%/*}"
  exec env -i "$@" "$copy"' sh "$tree" "$program" "$copy" \
  ${GTEST_FILTER+"GTEST_FILTER=$GTEST_FILTER"} "$@" || status=$?
exit "$status"
