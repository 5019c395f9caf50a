# Entry points. Each target installs missing Debian packages first
# (scripts/install-deps.sh), then configures, builds and runs.
#   make demo                  build and run the tour program
#   make test                  formatting check, then all tests: ASan+UBSan build, then ThreadSanitizer subset
#   make bench                 build and run the benchmarks (Release)
#   make install PREFIX=/usr/local

SHELL := /bin/bash
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE ?= cmake
CTEST ?= ctest

FUZZ_SECONDS ?= 20

STRESS_SECONDS ?= 60

.PHONY: all deps demo test format-check test-asan test-tsan bench install fuzz fuzz-smoke stress stress-tsan clean

all: demo

deps:
	@scripts/install-deps.sh

$(BUILD)/release/CMakeCache.txt: | deps
	$(CMAKE) -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=ON

demo: deps $(BUILD)/release/CMakeCache.txt
	$(CMAKE) --build $(BUILD)/release -j$(JOBS) --target tour
	$(BUILD)/release/examples/tour

test: format-check test-asan test-tsan

# Every C and C++ file of ours must be formatted as .clang-format says;
# `scripts/check-format.sh --fix` formats them.
format-check: deps
	@scripts/check-format.sh

test-asan: deps
	$(CMAKE) -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=address,undefined
	$(CMAKE) --build $(BUILD)/asan -j$(JOBS)
	cd $(BUILD)/asan && $(CTEST) --output-on-failure -j$(JOBS)

test-tsan: deps
	$(CMAKE) -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=thread -DVANTOR_TEST_SET=threads -DVANTOR_BUILD_EXAMPLES=OFF
	$(CMAKE) --build $(BUILD)/tsan -j$(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(CTEST) --output-on-failure -j$(JOBS)

bench: deps $(BUILD)/release/CMakeCache.txt
	$(CMAKE) --build $(BUILD)/release -j$(JOBS)
	@for b in $(BUILD)/release/bench/bench_*; do echo "== $$b"; "$$b" || exit 1; done

fuzz:
	@scripts/install-deps.sh scripts/packages.txt scripts/packages-fuzz.txt
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=Debug -DVANTOR_BUILD_FUZZ=ON -DVANTOR_SANITIZE=address,undefined -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_EXAMPLES=OFF -DVANTOR_INSTALL=OFF
	$(CMAKE) --build $(BUILD)/fuzz -j$(JOBS)

# Runs every fuzz target for FUZZ_SECONDS on its committed seed corpus (new
# inputs go to a scratch folder, not into the source tree).
fuzz-smoke: fuzz
	@set -e; for f in $(BUILD)/fuzz/fuzz/fuzz_*; do \
	  name=$$(basename $$f); name=$${name#fuzz_}; \
	  scratch=$(BUILD)/fuzz/corpus-$$name; mkdir -p $$scratch; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
	      $$scratch fuzz/corpus/$$name 2>&1 | tail -n 12; \
	  test $${PIPESTATUS[0]} -eq 0; \
	done

# The pool under load for STRESS_SECONDS, in the ASan+UBSan build (leaks are
# reported at exit); stress-tsan runs it under ThreadSanitizer.
stress: deps
	$(CMAKE) -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=address,undefined
	$(CMAKE) --build $(BUILD)/asan -j$(JOBS) --target pell_thread_pool_stress
	$(BUILD)/asan/stress/pell_thread_pool_stress $(STRESS_SECONDS)

stress-tsan: deps
	$(CMAKE) -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=thread -DVANTOR_TEST_SET=threads -DVANTOR_BUILD_EXAMPLES=OFF
	$(CMAKE) --build $(BUILD)/tsan -j$(JOBS) --target pell_thread_pool_stress
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(BUILD)/tsan/stress/pell_thread_pool_stress $(STRESS_SECONDS)

install: deps $(BUILD)/release/CMakeCache.txt
	$(CMAKE) --build $(BUILD)/release -j$(JOBS) --target vantor
	$(CMAKE) --install $(BUILD)/release --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD)
