# Top-level commands. `make` installs missing packages and builds; `make test`
# runs every test; `make test-sanitize` runs them under ASan and UBSan in a
# separate build folder; `make test-clang` builds and runs them with clang;
# `make test-tsan` runs the tests that start threads under ThreadSanitizer;
# `make fuzz` runs every fuzz harness for FUZZ_SECONDS with libFuzzer;
# `make bench` runs the benchmarks with repetitions and reports medians.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
CLANG_DIR ?= build-clang
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
# `make bench` repeats each benchmark, interleaving the repetitions of all of
# them, and reports the medians (and each benchmark's ratios to its peers).
BENCH_REPETITIONS ?= 5
BENCH_FLAGS ?= --benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_report_aggregates_only=true \
               --benchmark_enable_random_interleaving=true

.PHONY: all deps build test test-sanitize test-clang test-tsan fuzz bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DQXUF_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(JOBS)

test-clang: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(CLANG_DIR) -j $(JOBS)
	cd $(CLANG_DIR) && ctest --output-on-failure -j $(JOBS)

# A ThreadSanitizer report fails its test (exit code 66). The tests run with
# address-space randomisation off where setarch allows it: the TSan runtime of
# g++ 12 cannot map its shadow memory under the 32 random bits of newer kernels.
TSAN_RUN := $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXUF_TSAN=ON -DQXUF_TEST_THREADS_ONLY=ON \
	  -DQXUF_BUILD_BENCH=OFF -DQXUF_BUILD_FUZZ=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  $(TSAN_RUN) ctest --output-on-failure -j $(JOBS) -L threads

# Builds the harnesses for libFuzzer with clang and runs each for
# FUZZ_SECONDS, JOBS at once (fuzz/run-fuzzers.sh); new corpus entries stay in
# $(FUZZ_DIR)/corpus/ for the next run.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXUF_FUZZ=ON \
	  -DQXUF_BUILD_TESTS=OFF -DQXUF_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	fuzz/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/qxuf_bench_*; do echo "== $$b"; $$b $(BENCH_FLAGS) || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(CLANG_DIR) $(TSAN_DIR) $(FUZZ_DIR)
