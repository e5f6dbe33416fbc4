#!/usr/bin/env bash
# qxfolio lbp beside lbpfeat and GNU parallel + lbpfeat. Usage: 40-qxfolio.sh <build dir>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$build/qxfolio" ] || { echo "qxfolio not built in $build"; exit 0; }
printf '\n== %s ==\n' "qxfolio lbp (-j 1, -j 2) vs lbpfeat and GNU parallel"
/usr/bin/python3 "$here/qxfolio_bench.py" "$build"
