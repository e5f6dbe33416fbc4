#!/usr/bin/env bash
# Runs every benchmark beside its baseline, in the same run, and prints the
# figures. Usage: bench/run.sh <build dir configured with -DQX_BUILD_BENCH=ON>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3   # Debian's interpreter, where numpy, scikit-image and OpenCV live

section() { printf '\n== %s ==\n' "$1"; }

section "LBP histogram, A4 page (ours vs scikit-image)"
"$build/bench/bench_lbp" --benchmark_filter=Plain --benchmark_min_time=1 2>/dev/null | tail -n 1
"$py" "$here/lbp_skimage.py"

if [ -x "$build/bench/bench_resize" ]; then
  section "Resize, A4 grey page (ours vs OpenCV INTER_LINEAR)"
  "$build/bench/bench_resize" 2>/dev/null | tail -n +4
  "$py" "$here/resize_opencv.py"
fi

if [ -x "$build/bench/bench_convert" ]; then
  section "Colour to grey and global threshold, A4 page (ours vs OpenCV)"
  "$build/bench/bench_convert" 2>/dev/null | tail -n +4
  "$py" "$here/convert_opencv.py"
fi

if [ -x "$build/lbpfeat" ]; then
  section "lbpfeat vs decode-only libjpeg"
  "$py" "$here/lbpfeat_bench.py" "$build"
fi

if [ -f "$here/svm/run_svm_bench.sh" ]; then
  section "svmeval vs svm-train + svm-predict"
  # The instruction counts (callgrind, 1000 rows) are the figure no load can skew.
  SVM_BENCH_INSTRUCTIONS=${SVM_BENCH_INSTRUCTIONS:-1} bash "$here/svm/run_svm_bench.sh" "$build"
fi

# Further benchmarks, one script per subject: each takes the build dir and
# prints its own sections.
for script in "$here"/run.d/*.sh; do
  [ -f "$script" ] && bash "$script" "$build"
done
