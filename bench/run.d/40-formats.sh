#!/usr/bin/env bash
# PDF, JPEG 2000 and WebP: one A4 scan at 300 dpi loaded through the factory
# beside the bare library decode (poppler-cpp render, OpenJPEG, libwebp),
# and qxfolio lbp --pages all on a 100-page PDF beside pdftoppm -gray
# (uncompressed grey TIFF pages) followed by qxfolio lbp on the rendered pages.
# Usage: bench/run.d/40-formats.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The real scan of the samples, brought to A4 at 300 dpi (2480 x 3508).
/usr/bin/python3 - "$here/../samples/page_colour.jpg" "$work" <<'PY'
import sys
from PIL import Image
page = Image.open(sys.argv[1]).convert("RGB").resize((2480, 3508), Image.LANCZOS)
page.save(sys.argv[2] + "/page.ppm")
page.save(sys.argv[2] + "/page.jpg", quality=85, dpi=(300, 300))
PY
img2pdf "$work/page.jpg" -o "$work/page.pdf"
opj_compress -i "$work/page.ppm" -o "$work/page.jp2" -r 20 >/dev/null
cwebp -quiet -q 80 "$work/page.ppm" -o "$work/page.webp"

printf '\n== One A4 300-dpi scan: factory load vs bare library decode (CPU ms, best of 5) ==\n'
for kind in pdf jp2 webp; do
  read -r ours bare ratio < <("$build/bench/formats_decode_only" "$kind" "$work/page.$kind" 5 300)
  case $kind in
    pdf) label="PDF page at 300 dpi (poppler-cpp render)" ;;
    jp2) label="JPEG 2000, lossy 20:1 (OpenJPEG decode)" ;;
    webp) label="WebP, quality 80 (WebPDecodeRGB)" ;;
  esac
  printf '%s: ours %s ms, bare %s ms, ratio %s\n' "$label" "$ours" "$bare" "$ratio"
done

printf '\n== 100-page PDF: qxfolio lbp --pages all -j 2 vs pdftoppm -r 150 -gray + qxfolio lbp -j 2 (wall s) ==\n'
args=()
for _ in $(seq 100); do args+=("$work/page.jpg"); done
img2pdf "${args[@]}" -o "$work/book.pdf"
qxfolio=$build/qxfolio
start=$(date +%s.%N)
"$qxfolio" lbp --pages all -j 2 --matrix "$work/ours.csv" "$work/book.pdf"
ours=$(echo "$(date +%s.%N) - $start" | bc)
mkdir "$work/rendered"
start=$(date +%s.%N)
pdftoppm -r 150 -gray -tiff "$work/book.pdf" "$work/rendered/p"
ls "$work"/rendered/*.tif >"$work/list.txt"
"$qxfolio" lbp -j 2 --matrix "$work/theirs.csv" "@$work/list.txt"
theirs=$(echo "$(date +%s.%N) - $start" | bc)
rows=$(wc -l <"$work/ours.csv")
awk -v o="$ours" -v t="$theirs" -v r="$rows" \
  'BEGIN {printf "lbp --pages all: %.1f s (%d rows), pdftoppm + lbp: %.1f s, ratio %.2f\n", o, r, t, o / t}'
