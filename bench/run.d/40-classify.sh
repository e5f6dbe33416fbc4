#!/usr/bin/env bash
# qxfolio cv beside scikit-learn's GridSearchCV, classify beside lbp, and the
# linear SVM on a million rows. Usage: 40-classify.sh <build dir>
set -uo pipefail
build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$build/qxfolio" ] || { echo "qxfolio not built in $build"; exit 0; }
/usr/bin/python3 -c 'import sklearn' 2>/dev/null || { echo "scikit-learn missing: classify benchmark skipped"; exit 0; }
printf '\n== %s ==\n' "qxfolio cv / classify / train --linear vs scikit-learn and lbp"
/usr/bin/python3 "$here/classify_bench.py" "$build"
