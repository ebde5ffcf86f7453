# Quorvex: the two everyday commands are `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD  ?= build-deb
FUZZ_S     ?= 60
# make test runs each fuzzing harness this long: a harness whose rules went stale fails there.
FUZZ_TEST_S ?= 10
PARALLEL   ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan build-tsan test test-plain test-asan test-tsan test-fuzz run bench matrix fuzz deb clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_WERROR=ON $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(PARALLEL)

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON -DQUORVEX_WERROR=ON $(CMAKE_FLAGS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(PARALLEL)

$(TSAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_TSAN=ON -DQUORVEX_WERROR=ON $(CMAKE_FLAGS)

# ThreadSanitizer covers the programs whose tests start job threads or conversion
# processes (the component's, the load tests, the engine's) and what they need.
build-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(PARALLEL) --target component_tests load_tests engine_tests quorvex-worker

# The whole suite, first in the normal build, then under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the threaded tests under ThreadSanitizer; then each
# fuzzing harness for a few seconds. Tests that open windows get a virtual X display.
# Every run fails when it finds no tests.
test: test-plain test-asan test-tsan test-fuzz

test-plain: build
	bash scripts/with-display.sh ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(PARALLEL)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	bash scripts/with-display.sh ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(PARALLEL)

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp \
	bash scripts/tsan-tests.sh $(TSAN_BUILD) $(PARALLEL)

test-fuzz:
	$(MAKE) fuzz FUZZ_S=$(FUZZ_TEST_S)

run: build
	bash scripts/run.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

# Every target of the catalogue over every fitting source against the ffmpeg program
# (tests/matrix/run-matrix.sh); make test runs a trimmed set of it (Matrix.Trimmed).
matrix: build
	PARALLEL=$(PARALLEL) bash tests/matrix/run-matrix.sh $(BUILD)/bin/quorvex-cli \
	    $(BUILD)/bin/matrix-reference-arguments $(BUILD)/matrix $(BUILD)/bin/matrix-source-writer

# The libFuzzer harnesses (clang), FUZZ_S seconds each (make test runs them FUZZ_TEST_S
# seconds each). The kept crashers are replayed by make test (FuzzRegression.*).
fuzz:
	@bash scripts/install-deps.sh --fuzz
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_S=$(FUZZ_S) JOBS=$(PARALLEL) bash scripts/fuzz.sh

# The Debian package quorvex_VERSION_amd64.deb in this folder (scripts/make-deb.sh).
deb:
	DEB_BUILD=$(DEB_BUILD) PARALLEL=$(PARALLEL) bash scripts/make-deb.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
