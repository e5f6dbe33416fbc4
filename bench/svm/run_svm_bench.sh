#!/usr/bin/env bash
# Times svmeval against libsvm's own svm-train + svm-predict on the same
# generated data with the same parameters, in the same run, and prints the
# ratio. Target: svmeval takes at most the tools' time (1.0x).
#
#   bash bench/svm/run_svm_bench.sh <build-dir>
#
# Environment: SVM_BENCH_REPEATS (default 5) runs of each, interleaved; the
# fastest and the median are compared, as wall time and as CPU time
# (user + sys), the latter because a busy machine distorts wall time most.
# SVM_BENCH_INSTRUCTIONS=1 also counts the instructions both sides execute on
# a 1000 x 256 set under valgrind (callgrind), a figure no load can skew.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
svmeval=$(cd "$1" && pwd)/svmeval
repeats=${SVM_BENCH_REPEATS:-5}
for tool in "$svmeval" svm-train svm-predict /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool not found (build svmeval; Debian packages libsvm-tools, python3)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "svm bench: generating 5000 x 256 features, 5 classes, 2500 training rows"
/usr/bin/python3 "$here/gen_svm_data.py" make .
gamma=$(cat gamma.txt)
classes=5

# The parameters svmeval trains with: C-SVC, RBF, degree 3, coef0 0, cache
# 100 MB, eps 1e-10, C 1e5, shrinking on, no probability estimates; gamma,
# 1 / largest training label, is given apart with -g.
train_params=(-s 0 -t 2 -d 3 -r 0 -m 100 -e 1e-10 -c 100000 -h 1 -b 0 -q)

TIMEFORMAT='%R %U %S'
# svmeval reports libsvm's progress on standard error: keep it out of the times.
run_svmeval() { { time "$svmeval" >/dev/null 2>svmeval.log; } 2>&1; }
run_tools() {
  { time { svm-train "${train_params[@]}" -g "$gamma" train.svm tools.model &&
           svm-predict -q test.svm tools.model predictions.txt >/dev/null; }; } 2>&1
}

: >svmeval.times
: >tools.times
for ((r = 1; r <= repeats; r++)); do
  # Alternate which goes first so that neither always meets a warm cache.
  if ((r % 2)); then
    run_svmeval >>svmeval.times; run_tools >>tools.times
  else
    run_tools >>tools.times; run_svmeval >>svmeval.times
  fi
done

# Both must have classified the test rows alike, or the timing compares
# different work.
if ! /usr/bin/python3 "$here/gen_svm_data.py" table test.svm predictions.txt "$classes" | cmp -s - tmp.txt; then
  echo "svm bench: svmeval's table differs from svm-predict's predictions" >&2
  exit 1
fi

stat() { # times file, column (wall, or cpu = user + sys), min or median
  awk -v col="$2" '{ v = (col == "cpu") ? $2 + $3 : $1; print v }' "$1" | sort -g |
    awk -v what="$3" '{ a[NR] = $1 } END {
      if (what == "min") print a[1]; else print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
for what in min median; do
  sw=$(stat svmeval.times wall $what); sc=$(stat svmeval.times cpu $what)
  tw=$(stat tools.times wall $what); tc=$(stat tools.times cpu $what)
  awk -v sw="$sw" -v sc="$sc" -v tw="$tw" -v tc="$tc" -v n="$repeats" -v what="$what" 'BEGIN {
    label = (what == "min") ? "fastest" : "median"
    printf "svm bench (%s of %d): svmeval %.2f s wall %.2f s cpu; svm-train + svm-predict %.2f s wall %.2f s cpu\n", label, n, sw, sc, tw, tc
    printf "svm bench ratio svmeval / libsvm tools (%s): %.3f wall, %.3f cpu (target <= 1.0)\n", label, sw / tw, sc / tc
  }'
done

instructions() { # program and arguments; prints the instructions it ran
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}
if [ "${SVM_BENCH_INSTRUCTIONS:-0}" = 1 ] && command -v valgrind >/dev/null; then
  mkdir small && cd small
  /usr/bin/python3 "$here/gen_svm_data.py" make . 1000 256 "$classes" 4
  si=$(instructions "$svmeval")
  ti=$(instructions svm-train "${train_params[@]}" -g "$(cat gamma.txt)" train.svm tools.model)
  pi=$(instructions svm-predict -q test.svm tools.model predictions.txt)
  awk -v s="$si" -v t="$ti" -v p="$pi" 'BEGIN {
    printf "svm bench instructions, 1000 x 256: svmeval %.3g; svm-train + svm-predict %.3g; ratio %.3f\n", s, t + p, s / (t + p)
  }'
fi
