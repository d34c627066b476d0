#!/usr/bin/env bash
# Installs every dependency and builds the optimised tree into build/.
# Safe to run again: finished third-party installs are detected and skipped.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib.sh
source "${ROOT}/scripts/lib.sh"

install_apt_packages
install_ncnn
install_annoy
build_tree
echo "setup: done; binaries in build/bin, libraries in build/lib (the in-house library's photo" \
     "decoder qoral_photo_decoder beside it)"
