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

.PHONY: all deps build test test-sanitize test-clang test-tsan fuzz bench clean trees

all: build

deps:
	@scripts/install-deps.sh

# Each build folder has its configure step (CONFIGURE_<tree>) and its run
# (RUN_<tree>, called with the number of tests or harnesses at once), shared by
# the targets below and by .ci/run (`make trees`, `make run-<tree>`).
# The sanitizer folder builds no benchmarks: they run only as smoke tests of
# the normal and clang builds.
CONFIGURE_normal = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
CONFIGURE_sanitize = cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DQXUF_SANITIZE=ON \
  -DQXUF_BUILD_BENCH=OFF $(CMAKE_FLAGS)
CONFIGURE_clang = CC=clang CXX=clang++ cmake -S . -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
CONFIGURE_tsan = cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXUF_TSAN=ON \
  -DQXUF_TEST_THREADS_ONLY=ON -DQXUF_BUILD_BENCH=OFF -DQXUF_BUILD_FUZZ=OFF $(CMAKE_FLAGS)
CONFIGURE_fuzz = CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXUF_FUZZ=ON \
  -DQXUF_BUILD_TESTS=OFF -DQXUF_BUILD_BENCH=OFF $(CMAKE_FLAGS)
DIR_normal = $(BUILD_DIR)
DIR_sanitize = $(SANITIZE_DIR)
DIR_clang = $(CLANG_DIR)
DIR_tsan = $(TSAN_DIR)
DIR_fuzz = $(FUZZ_DIR)

# A ThreadSanitizer report fails its test (exit code 66). The tests run with
# address-space randomisation off where setarch allows it: the TSan runtime of
# g++ 12 cannot map its shadow memory under the 32 random bits of newer kernels.
TSAN_RUN := $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

RUN_normal = cd $(BUILD_DIR) && ctest --output-on-failure -j $(1)
RUN_sanitize = cd $(SANITIZE_DIR) && ctest --output-on-failure -j $(1)
RUN_clang = cd $(CLANG_DIR) && ctest --output-on-failure -j $(1)
RUN_tsan = cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
  $(TSAN_RUN) ctest --output-on-failure -j $(1) -L threads
# Runs each harness for FUZZ_SECONDS, $(1) at once (fuzz/run-fuzzers.sh); new
# corpus entries stay in $(FUZZ_DIR)/corpus/ for the next run.
RUN_fuzz = fuzz/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(1)

build: deps
	$(CONFIGURE_normal)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	$(call RUN_normal,$(JOBS))

test-sanitize: deps
	$(CONFIGURE_sanitize)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(call RUN_sanitize,$(JOBS))

test-clang: deps
	$(CONFIGURE_clang)
	cmake --build $(CLANG_DIR) -j $(JOBS)
	$(call RUN_clang,$(JOBS))

test-tsan: deps
	$(CONFIGURE_tsan)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	$(call RUN_tsan,$(JOBS))

# Builds the harnesses for libFuzzer with clang and runs each.
fuzz: deps
	$(CONFIGURE_fuzz)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	$(call RUN_fuzz,$(JOBS))

# `make -j N trees` configures and builds all five folders at once; their
# builds share the N job slots of this make (the `+` hands them its job
# server), so no core idles while one build links. TREES picks fewer.
TREES ?= normal sanitize clang tsan fuzz
trees: $(addprefix tree-,$(TREES))
tree-%: deps
	$(CONFIGURE_$*)
	+cmake --build $(DIR_$*)

# Runs the tests (or harnesses) of one built folder, RUN_JOBS at once.
RUN_JOBS ?= $(JOBS)
run-%:
	$(call RUN_$*,$(RUN_JOBS))

bench: build
	@for b in $(BUILD_DIR)/bench/qxuf_bench_*; do echo "== $$b"; $$b $(BENCH_FLAGS) || exit 1; done

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(CLANG_DIR) $(TSAN_DIR) $(FUZZ_DIR)
