#!/usr/bin/env bash
# PBM (P4) A4 bitmap: load through the factory and the handler beside one
# fread of the same file into a new buffer, alternating in one run.
# Usage: bench/run.d/40-pbm.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
[ -x "$build/bench/pbm_vs_fread" ] || exit 0
printf '\n== PBM P4 load, A4 bitmap 2480 x 3508 (ours vs one fread) ==\n'
scratch=$(mktemp -d)
"$build/bench/pbm_vs_fread" "$scratch" 25
rm -rf "$scratch"
