# Top-level commands. `make` installs missing packages and builds; `make test`
# runs every test; `make test-sanitize` runs them under ASan and UBSan in a
# separate build folder; `make test-clang` builds and runs them with clang;
# `make bench` runs the benchmarks with repetitions and reports medians.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
CLANG_DIR ?= build-clang
CMAKE_FLAGS ?=
# `make bench` repeats each benchmark, interleaving the repetitions of all of
# them, and reports the medians (and each benchmark's ratios to its peers).
BENCH_REPETITIONS ?= 5
BENCH_FLAGS ?= --benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_report_aggregates_only=true \
               --benchmark_enable_random_interleaving=true

.PHONY: all deps build test test-sanitize test-clang bench clean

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

bench: build
	@for b in $(BUILD_DIR)/bench/qxuf_bench_*; do echo "== $$b"; $$b $(BENCH_FLAGS) || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(CLANG_DIR)
