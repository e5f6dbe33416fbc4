#!/usr/bin/env bash
# qxfolio info and pages on a 4000-page TIFF beside libtiff's tiffinfo and
# tiffsplit on the same file: both walk the directory chain once, so the
# ratio stays flat as the page count grows. Usage: 40-tiff-pages.sh <build dir>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
[ -x "$build/qxfolio" ] || { echo "qxfolio not built in $build"; exit 0; }
command -v tiffinfo >/dev/null && command -v tiffsplit >/dev/null || { echo "libtiff-tools missing"; exit 0; }
printf '\n== %s ==\n' "qxfolio info / pages on a 4000-page TIFF vs tiffinfo / tiffsplit"
/usr/bin/python3 - "$build/qxfolio" <<'PY'
import os, subprocess, sys, tempfile, time
from PIL import Image

qxfolio = sys.argv[1]
d = tempfile.mkdtemp()
path = os.path.join(d, "many.tif")
pages = [Image.new("L", (64, 48), i % 256) for i in range(4000)]
pages[0].save(path, save_all=True, append_images=pages[1:], compression="packbits")

def best(cmd, cwd):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t0)
    return min(times)

out = os.path.join(d, "out")
os.makedirs(out)
rows = [("qxfolio info", [qxfolio, "info", path], "tiffinfo", ["tiffinfo", path]),
        ("qxfolio pages", [qxfolio, "pages", path, "--out", out], "tiffsplit", ["tiffsplit", path, out + "/s"])]
for name, cmd, peer, peer_cmd in rows:
    ours, theirs = best(cmd, d), best(peer_cmd, d)
    print(f"{name:14s} {ours * 1000:8.1f} ms   {peer:10s} {theirs * 1000:8.1f} ms   ratio {ours / theirs:5.2f}")
PY
