#!/usr/bin/env bash
# A bounded fuzz run of every target (60 s each, two at a time); the saved
# regressions and seeds are already replayed by the test builds.
set -euo pipefail
bash scripts/install-deps.sh --fuzz
# A fixed seed, so the same tree explores the same inputs on every run.
FUZZ_SEED=1 bash fuzz/run.sh "${QX_CI_FUZZ_SECONDS:-60}"
