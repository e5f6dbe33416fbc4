#!/usr/bin/env bash
# The Python module's feature job beside lbpfeat, scikit-image and Dask.
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$build/python/qxfolio" ] || exit 0
printf '\n== %s ==\n' "Python: qxfolio.lbp_features beside lbpfeat, scikit-image, Dask"
/usr/bin/python3 "$here/python_bench.py" "$build" 2>/dev/null
