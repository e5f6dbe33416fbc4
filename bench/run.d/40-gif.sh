#!/usr/bin/env bash
# GIF: decoding and writing an A4 page, ours beside giflib in the same run.
# Usage: bench/run.d/40-gif.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
printf '\n== GIF, A4 page 2480 x 3508, 8-bit palette (ours vs giflib) ==\n'
if [ ! -x "$build/bench/gif_vs_giflib" ]; then
  echo "gif_vs_giflib not built"
  exit 0
fi
scratch=$(mktemp -d)
"$build/bench/gif_vs_giflib" "$scratch"
rm -rf "$scratch"
