#!/usr/bin/env bash
# Runs lbpfeat on the shipped sample pages (copied into the build tree so the
# source tree stays clean) and shows where the histogram files went.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/$build/demo"
size=256

rm -rf "$demo"
mkdir -p "$demo"
cp "$root"/samples/*.jpg "$demo"/

for image in "$demo"/*.jpg; do
  "$root/$build/lbpfeat" "$image" "$size"
  out="${image}_output_line.txt"
  items=$(tr -cd ',' < "$out" | wc -c)
  total=$(tr ',' '\n' < "$out" | awk '{s += $1} END {print s}')
  printf '%s\n  -> %s\n     %d bins, %d interior pixels of the %dx%d image, white-paper code 255: %s\n' \
    "$(basename "$image")" "$out" "$items" "$total" "$size" "$size" "$(cut -d, -f256 < "$out")"
done
