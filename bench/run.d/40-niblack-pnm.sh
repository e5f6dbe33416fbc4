#!/usr/bin/env bash
# Niblack-family binarization of an A4 grey page beside OpenCV's
# niBlackThreshold and scikit-image's threshold_niblack and threshold_sauvola; PPM load and save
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

# Niblack rows: fastest and median of seven repetitions (aggregate rows
# <name>/repeats:7_min and _median) in CPU time of the thread, as the peers
# measure themselves, so other work on a shared machine does not count; each
# peer prints "<name> <fastest> <median> ms".
cpums() { printf '%s\n' "$ours" | awk -F, -v n="\"$1\"" '$1 == n { printf "%.2f", $4 }'; }
printf '\n== Niblack-family binarization, A4 grey page 2480 x 3508, one thread (fastest / median ms of thread CPU time; ours vs OpenCV, scikit-image) ==\n'
cv=""
[ -x "$build/bench/niblack_opencv" ] && cv=$("$build/bench/niblack_opencv")
sk=$("$py" "$here/niblack_skimage.py" 2>/dev/null)
peer() { printf '%s\n' "$1" | awk -v n="$2" -v f="$3" '$1 ~ n { print $f }'; }
peers="OpenCV Niblack|$(peer "$cv" NIBLACK 2)|$(peer "$cv" NIBLACK 3)
OpenCV Sauvola|$(peer "$cv" SAUVOLA 2)|$(peer "$cv" SAUVOLA 3)
scikit-image Niblack|$(peer "$sk" niblack 2)|$(peer "$sk" niblack 3)
scikit-image Sauvola|$(peer "$sk" sauvola 2)|$(peer "$sk" sauvola 3)"
sep='peers:'
while IFS='|' read -r label fast med; do
  printf '%s %s %s / %s' "$sep" "$label" "${fast:-n/a}" "${med:-n/a}"; sep=' |'
done <<< "$peers"
printf '\n'
for row in "BM_NiblackA4/method:3/global:1|modified Niblack, page statistics|(target <= 40 ms, >= 15x every peer)" \
           "BM_NiblackA4/method:0/global:0|Niblack|" \
           "BM_NiblackA4/method:1/global:0|Sauvola|"; do
  name=${row%%|*}; rest=${row#*|}; label=${rest%%|*}; target=${rest#*|}
  fast=$(cpums "${name}/repeats:7_min"); med=$(cpums "${name}/repeats:7_median")
  printf '%-34s ours %7s / %7s' "$label" "$fast" "$med"
  while IFS='|' read -r plabel pfast pmed; do
    printf ' | %s x%s / x%s' "$plabel" "$(ratio "${pfast:-0}" "$fast")" "$(ratio "${pmed:-0}" "$med")"
  done <<< "$peers"
  printf ' %s\n' "$target"
done

printf '\n== PPM load and save, A4 colour page (ours vs one fread / fwrite) ==\n'
load=$(ms BM_PpmLoadA4); fread=$(ms BM_FreadA4); save=$(ms BM_PpmSaveA4); fwrite=$(ms BM_FwriteA4)
printf 'load %8s ms | fread %8s ms | ratio %s (target <= 1.5)\n' "$load" "$fread" "$(ratio "$load" "$fread")"
printf 'save %8s ms | fwrite %8s ms | ratio %s (target <= 1.5)\n' "$save" "$fwrite" "$(ratio "$save" "$fwrite")"
