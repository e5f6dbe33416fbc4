#!/usr/bin/env bash
# Centroid, polar unwrapping and sum profiles of an A4 grey page, ours beside
# OpenCV in the same run. Usage: bench/run.d/40-imgops.sh <bench build dir>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$build/bench/bench_imgops" ] || exit 0
printf '\n== %s ==\n' "Centroid + polar, row/column profiles, A4 grey page (ours vs OpenCV, one thread)"
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$build/bench/bench_imgops" --benchmark_format=csv --benchmark_min_time=0.5 >"$ours" 2>/dev/null
/usr/bin/python3 "$here/imgops_opencv.py" "$ours"
