# Thin wrapper over CMake: `make demo` and `make test` are the two commands of
# the quick start; both install missing system packages first. `make demo`
# builds only the library and the three programs; the tests, fuzz replays
# and the Python module are built by `make test`, benchmarks by `make bench`.
BUILD      ?= build
BUILD_TYPE ?= Release
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

# Quiet the nested makes that CMake generates.
MAKEFLAGS  += --no-print-directory

.PHONY: all deps configure build programs demo test bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

# The programs a user runs, all in $(BUILD)/.
PROGRAMS   = qxfolio_cli lbpfeat svmeval

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

demo: programs
	@bash scripts/demo.sh $(BUILD)

# The summary names the reason of every skipped test (ctest alone lists
# skipped tests without saying why).
test: build
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
	  bash scripts/test-skips.sh $(BUILD); exit $$status

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash bench/run.sh build-bench

# Every fuzz target for SECONDS seconds each (two at a time).
SECONDS_PER_TARGET = $(if $(SECONDS),$(SECONDS),60)
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@bash fuzz/run.sh $(SECONDS_PER_TARGET)

clean:
	@rm -rf $(BUILD) build-asan build-bench build-fuzz
