#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, two at
# a time, printing one line per target: executions, coverage, corpus growth
# and findings. Exits non-zero when any target found something; the input is
# kept under <build>/findings/<target>/ (copy it to fuzz/regressions/<format>/
# once fixed, so every later build replays it).
#
# Usage: fuzz/run.sh [seconds per target, default 60] [build dir, default build-fuzz]
# FUZZ_SEED=S fixes the fuzzer's random seed, so a run can be repeated.
# FUZZ_JOBS=N runs N targets at once (default 2); FUZZ_PEER=1 adds the peer
# test data (../shared/testdata or $QX_TESTDATA) to the seeds;
# FUZZ_TARGETS="png tiff" runs only the targets named.
set -uo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON >/dev/null || exit 1
mkdir -p "$build"
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }

peer=${QX_TESTDATA:-$root/../shared/testdata}
seed_dirs() {  # the seed folders of one target
  local name=$1
  case "$name" in
    factory|lbp_pipeline) ls -d "$root"/fuzz/seeds/*/ ;;
    gif_utilities) echo "$root/fuzz/seeds/gif" ;;
    *) echo "$root/fuzz/seeds/$name" ;;
  esac
  if [ "${FUZZ_PEER:-0}" = 1 ] && [ -d "$peer" ]; then
    case "$name" in
      factory|lbp_pipeline) ls -d "$peer"/*/ ;;
      jpeg) ;;
      gif_utilities) echo "$peer/gif" ;;
      pbm) echo "$peer/pnm" ;;
      ppm) echo "$peer/pnm" ;;
      *) [ -d "$peer/$name" ] && echo "$peer/$name" ;;
    esac
  fi
}

run_target() {
  local fuzzer=$1 name=${1##*/fuzz_}
  local corpus="$build/corpus/$name" findings="$build/findings/$name/" log="$build/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$build/logs"
  # Inputs kept by earlier runs stay for the user; only this run's count.
  local started="$build/logs/$name.started"
  touch "$started"
  local dict=()
  [ -f "$root/fuzz/dict/$name.dict" ] && dict=(-dict="$root/fuzz/dict/$name.dict")
  # shellcheck disable=SC2046
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$fuzzer" "$corpus" $(seed_dirs "$name") "${dict[@]}" -max_total_time="$seconds" \
    ${FUZZ_SEED:+-seed=$FUZZ_SEED} -max_len=1048576 -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings" >"$log" 2>&1
  local execs cov corp found
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  corp=$(grep -o 'stat::new_units_added: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  found=$(find "$findings" -type f -newer "$started" | wc -l)
  printf '%-16s executions %10s  coverage %6s  new units %6s  findings %s\n' \
    "$name" "${execs:-?}" "${cov:-?}" "${corp:-?}" "$found"
  [ "$found" -eq 0 ]
}
export -f run_target seed_dirs
export build root seconds peer

status=0
targets() {
  if [ -n "${FUZZ_TARGETS:-}" ]; then
    for name in $FUZZ_TARGETS; do
      [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz: no target $name" >&2; return 1; }
      echo "$build/fuzz/fuzz_$name"
    done
  else
    printf '%s\n' "$build"/fuzz/fuzz_*
  fi
}
list=$(targets) || exit 1
echo "$list" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} || status=1
[ $status -eq 0 ] || echo "fuzz: findings kept under $build/findings (logs under $build/logs)"
exit $status
