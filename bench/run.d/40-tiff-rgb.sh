#!/usr/bin/env bash
# A4 colour TIFF (8-bit RGB; uncompressed, LZW, deflate): load through the
# factory beside libtiff's strip decoding and its RGBA reader, alternating
# in one run. The pages are written by the program itself with libtiff.
# Usage: bench/run.d/40-tiff-rgb.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
[ -x "$build/bench/tiff_rgb_vs_libtiff" ] || exit 0
printf '\n== Load an A4 colour TIFF (8-bit RGB): factory vs plain libtiff, same run ==\n'
scratch=$(mktemp -d)
"$build/bench/tiff_rgb_vs_libtiff" "$scratch" 7
rm -rf "$scratch"
