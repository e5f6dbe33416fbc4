#!/usr/bin/env bash
# Circular LBP codes + histogram beside scikit-image + numpy, one thread each.
# Usage: 45-lbp-circular.sh <build dir>
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$build/python/qxfolio" ] || { echo "the Python module is not built in $build"; exit 0; }
printf '\n== %s ==\n' "Circular LBP, A4 page 2480 x 3508, one thread (ours vs scikit-image + numpy)"
/usr/bin/python3 "$here/lbp_circular_bench.py" "$build"
