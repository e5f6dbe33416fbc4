#!/usr/bin/env bash
# The thread tests (loads and saves through every registered handler, the
# LBP batch and the logger on 4 threads, loads from memory on 48 threads at
# once) under ThreadSanitizer; any report fails.
set -euo pipefail
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TSAN=ON >/dev/null
cmake --build build-tsan --target test_threads -j "$(nproc)"
./build-tsan/tests/threads/test_threads
