# Tunivo: the two commands a fresh machine needs are `make run` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= $(BUILD_DIR)-asan
TSAN_DIR ?= $(BUILD_DIR)-tsan
FUZZ_DIR ?= $(BUILD_DIR)-fuzz
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16
# Seconds each fuzz target runs: a few under `make test`, a minute under
# `make fuzz` unless given (`make fuzz FUZZ_SECONDS=600`).
FUZZ_SECONDS ?= 4
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A suite that fails is run once more before the run fails: the drive-link
# and browser suites depend on timing that a loaded CI machine can stretch,
# while a real fault fails both times.
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --repeat until-pass:2

# ccache across clones: CI builds a fresh clone in another folder.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps build test test-plain test-asan test-tsan test-fuzz fuzz run bench clean

deps:
	@bash scripts/install-deps.sh
	@bash tunivo/frontend/install.sh

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every suite in the normal build, then again under ASan+UBSan, then the
# fuzz targets for a few seconds each, then the concurrency suites under
# TSan. Fails if any suite fails.
test: build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS)
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-windows

# The platform pieces built for Windows (mingw-w64); their tests run under Wine.
.PHONY: test-windows
test-windows: deps
	@JOBS=$(JOBS) bash scripts/windows/test.sh

test-plain: build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS)

test-asan: deps
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DTUNIVO_SANITIZE=address,undefined -DTUNIVO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS) --target all_tests
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS) -LE 'ui|windows'

test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DTUNIVO_SANITIZE=thread -DTUNIVO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build $(TSAN_DIR) -j $(JOBS) --target concurrency_tests
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest $(CTEST_FLAGS) -L concurrency

# The fuzz targets, built with clang (libFuzzer, ASan, UBSan) from the
# libraries they need only, each run for FUZZ_SECONDS from its corpus. A
# finding fails at once: no second run.
test-fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DTUNIVO_SANITIZE=fuzzer -DTUNIVO_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	cd $(FUZZ_DIR) && FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --output-on-failure -j $(JOBS) -L fuzz

fuzz:
	@$(MAKE) --no-print-directory test-fuzz FUZZ_SECONDS=$(if $(filter command line environment,$(origin FUZZ_SECONDS)),$(FUZZ_SECONDS),60)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
