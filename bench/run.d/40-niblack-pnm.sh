#!/usr/bin/env bash
# Niblack-family binarization of an A4 grey page beside OpenCV's
# niBlackThreshold and scikit-image's threshold_sauvola; PPM load and save
# of an A4 colour page beside one fread / fwrite of the same bytes.
# Usage: bench/run.d/40-niblack-pnm.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
py=/usr/bin/python3
[ -x "$build/bench/bench_niblack_pnm" ] || exit 0

ours=$("$build/bench/bench_niblack_pnm" --benchmark_format=csv 2>/dev/null | grep '^"BM_')
# Wall-clock milliseconds of one benchmark row (csv: name,iterations,real_time,...).
ms() { printf '%s\n' "$ours" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.2f", $3 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.1f", a / b; else print "n/a" }'; }

printf '\n== Niblack-family binarization, A4 grey page 2480 x 3508 (ours vs OpenCV, scikit-image) ==\n'
cv=""
[ -x "$build/bench/niblack_opencv" ] && cv=$("$build/bench/niblack_opencv")
sk=$("$py" "$here/niblack_skimage.py" 2>/dev/null)
cv_nib=$(printf '%s\n' "$cv" | awk '/NIBLACK/ { print $2 }')
cv_sau=$(printf '%s\n' "$cv" | awk '/SAUVOLA/ { print $2 }')
sk_sau=$(printf '%s\n' "$sk" | awk '{ print $2 }')
for row in "BM_NiblackA4/method:3/global:1|modified Niblack, page statistics" \
           "BM_NiblackA4/method:0/global:0|Niblack" \
           "BM_NiblackA4/method:1/global:0|Sauvola"; do
  name=${row%%|*}; label=${row#*|}
  t=$(ms "$name")
  printf '%-36s ours %8s ms | OpenCV Niblack %8s ms (x%s) | OpenCV Sauvola %8s ms (x%s) | scikit-image Sauvola %8s ms (x%s)\n' \
    "$label" "$t" "${cv_nib:-n/a}" "$(ratio "${cv_nib:-0}" "$t")" "${cv_sau:-n/a}" "$(ratio "${cv_sau:-0}" "$t")" \
    "${sk_sau:-n/a}" "$(ratio "${sk_sau:-0}" "$t")"
done

printf '\n== PPM load and save, A4 colour page (ours vs one fread / fwrite) ==\n'
load=$(ms BM_PpmLoadA4); fread=$(ms BM_FreadA4); save=$(ms BM_PpmSaveA4); fwrite=$(ms BM_FwriteA4)
printf 'load %8s ms | fread %8s ms | ratio %s (target <= 1.5)\n' "$load" "$fread" "$(ratio "$load" "$fread")"
printf 'save %8s ms | fwrite %8s ms | ratio %s (target <= 1.5)\n' "$save" "$fwrite" "$(ratio "$save" "$fwrite")"
