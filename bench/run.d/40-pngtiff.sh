#!/usr/bin/env bash
# PNG and TIFF pages: load through the factory beside plain libtiff/libpng
# decoding of the same files, and lbpfeat on them beside the JPEG page.
# Usage: bench/run.d/40-pngtiff.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
pages=$(mktemp -d)
trap 'rm -rf "$pages"' EXIT
/usr/bin/python3 "$here/make_pngtiff_pages.py" "$pages"

printf '\n== Load a 2480 x 3508 page: factory vs plain libtiff / libpng (CPU time per load) ==\n'
ours=$(QX_BENCH_PAGES="$pages" "$build/bench/bench_pngtiff" --benchmark_format=csv 2>/dev/null |
       awk -F, '/^"BM_/ {gsub(/"/, "", $1); sub(/\/.*/, "", $1); print $1, $4}')
for kind in tiff png; do
  if [ "$kind" = tiff ]; then file=page_g4.tif; name=BM_LoadTiffG4Page; label="TIFF G4 1-bit"
  else file=page_grey.png; name=BM_LoadPngGreyPage; label="PNG 8-bit grey"; fi
  base=$("$build/bench/pngtiff_decode_only" "$kind" "$pages/$file" 30 | cut -d' ' -f1)
  mine=$(awk -v n="$name" '$1 == n {print $2}' <<<"$ours")
  awk -v l="$label" -v o="$mine" -v b="$base" \
    'BEGIN {printf "%s: ours %.2f ms, plain decode %.2f ms, ratio %.2f\n", l, o, b, o / b}'
done

if [ -x "$build/lbpfeat" ]; then
  printf '\n== lbpfeat N=256 on the same page: TIFF G4 and PNG vs JPEG (CPU time, best of 7) ==\n'
  /usr/bin/python3 - "$build/lbpfeat" "$pages" <<'PY'
import resource, subprocess, sys
lbpfeat, pages = sys.argv[1], sys.argv[2]
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
def best(name, runs=7):
    # Processor time of the child: the machine is shared, wall time is not ours.
    t = float("inf")
    for _ in range(runs):
        t0 = cpu()
        subprocess.run([lbpfeat, f"{pages}/{name}", "256"], check=True, stdout=subprocess.DEVNULL)
        t = min(t, cpu() - t0)
    return t * 1e3
jpg = best("page.jpg")
for name in ("page_g4.tif", "page_grey.png"):
    t = best(name)
    print(f"lbpfeat {name}: {t:.1f} ms, page.jpg {jpg:.1f} ms, ratio {t / jpg:.2f}")
PY
fi
