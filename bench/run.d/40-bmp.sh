#!/usr/bin/env bash
# BMP page (2480 x 3508, 24-bit): our load and save beside one fread and one
# fwrite of the same bytes, and ImageMagick converting the page to PPM.
# Usage: bench/run.d/40-bmp.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
bench="$build/bench/bench_bmp"
py=/usr/bin/python3
[ -x "$bench" ] || exit 0

printf '\n== %s ==\n' "BMP page 2480 x 3508 x 24 bit: load and save vs fread/fwrite of the same bytes"
json=$(mktemp)
"$bench" --benchmark_min_time=0.5 --benchmark_repetitions=7 --benchmark_format=json 2>/dev/null >"$json"
"$py" - "$json" <<'PY'
import json, statistics, sys
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        times.setdefault(b["run_name"], []).append(b["cpu_time"])
print("processor time per call, fastest / median of 7 repetitions")
def row(name, base):
    o, f = times[name], times[base]
    print(f"{name:18s} {min(o):6.2f} / {statistics.median(o):6.2f} ms   {base:28s} "
          f"{min(f):6.2f} / {statistics.median(f):6.2f} ms   ratio {min(o) / min(f):5.2f} / "
          f"{statistics.median(o) / statistics.median(f):5.2f}")
row("BM_BmpLoadFile", "BM_FreadIntoNewImageBuffer")
row("BM_BmpLoadFile", "BM_FreadWholeFile")
row("BM_BmpLoadMemory", "BM_FreadIntoNewImageBuffer")
row("BM_BmpSaveFile", "BM_FwriteWholeFile")
PY
rm -f "$json"
printf '\n== %s ==\n' "BMP page 2480 x 3508 x 24 bit: the same, alternating with the floor in one loop"
"$bench" --pairs 15

# ImageMagick's convert (the Debian one; /usr/bin first, as other copies may
# stand in front of it on PATH): best of 5 wall times.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=$(command -v convert || true)
if [ -n "$magick" ]; then
  dir=$(mktemp -d)
  "$bench" --write-page "$dir/page.bmp"
  best=$("$py" - "$magick" "$dir" <<'PY'
import subprocess, sys, time
magick, d = sys.argv[1], sys.argv[2]
best = min(
    (lambda t0: (subprocess.run([magick, f"{d}/page.bmp", f"{d}/page.ppm"], check=True), time.perf_counter() - t0)[1])(
        time.perf_counter())
    for _ in range(5))
print(f"{best * 1000:.2f}")
PY
)
  echo "ImageMagick convert page.bmp page.ppm: ${best} ms (best of 5, whole program)"
  rm -rf "$dir"
fi
