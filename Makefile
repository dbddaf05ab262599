# Tessellor: make run | make test | make test-asan | make test-tsan | make tsan-canary | make bench | make fuzz | make format-check
# On a machine without make or the libraries, start with `bash make.sh <target>`: it installs them first.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: deps build run test test-asan tsan-configure tsan-canary test-tsan bench bench-smoke fuzz-build fuzz fuzz-smoke format format-check clean package validate

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/tessellor

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Debian package, build/tessellor_<version>_<arch>.deb; install it with apt-get install ./<file>.
package: build
	cmake --build $(BUILD) --target package

validate: build
	cmake --build $(BUILD) --target validate

# One clang tree under ASan and UBSan holds both the tests and the fuzz targets.
SANITIZE_CONFIGURE = cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESSELLOR_SANITIZE=ON \
	  -DTESSELLOR_FUZZ=ON $(CMAKE_FLAGS)

test-asan: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Our threads under ThreadSanitizer: the split, the update check and the preview's reader; the
# rest has no threads of ours.
TSAN_TESTS = tests/split/split_pool_test tests/split/split_test tests/split/tile_output_test \
  tests/split/lossless_jpeg_test \
  tests/service/update_check_thread_test tests/app/split_commands_test tests/app/preview_loader_test
# The tiles of HEIC, AVIF and JPEG XL are left out: their libraries' threads are invisible to
# the sanitizer, which only slows them down (minutes a case), and the engine's own threads are
# the same for every format.
TSAN_RUN = QT_QPA_PLATFORM=offscreen GTEST_FILTER='-*/heic:*/avif:*/jxl' \
  TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan-suppressions.txt"

tsan-configure: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_FLAGS)

# A deliberate race between one of our threads and a Qt timer callback: ThreadSanitizer must
# report it (exit code 66) under the suppressions, or they would hide races in our code too.
tsan-canary: tsan-configure
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tsan_race_canary
	@$(TSAN_RUN) $(TSAN_BUILD)/tests/app/tsan_race_canary > $(TSAN_BUILD)/tsan-canary.log 2>&1; \
	  status=$$?; \
	  if [ $$status -eq 66 ] && grep -q "WARNING: ThreadSanitizer: data race" $(TSAN_BUILD)/tsan-canary.log; then \
	    echo "tsan-canary: the deliberate race is reported ($(TSAN_BUILD)/tsan-canary.log)"; \
	  else \
	    cat $(TSAN_BUILD)/tsan-canary.log; \
	    echo "tsan-canary: exit code $$status, no race reported: the suppressions hide our own races" >&2; \
	    exit 1; \
	  fi

test-tsan: tsan-canary
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	for t in $(TSAN_TESTS); do \
	  $(TSAN_RUN) $(TSAN_BUILD)/$$t || exit 1; \
	done

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELLOR_BUILD_BENCH=ON \
	  -DTESSELLOR_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)

# The benchmark suite on a small corpus, one run each, so that it keeps working; times nothing.
# It reuses the test build's tree.
bench-smoke: build
	BENCH_SMOKE=1 BENCH_BUILD=$(CURDIR)/$(BUILD) bench/run

# libFuzzer targets in the sanitizer tree; each runs FUZZ_SECONDS, fuzz-smoke 10 s.
fuzz-build: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	bash scripts/fuzz.sh $(ASAN_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	bash scripts/fuzz.sh $(ASAN_BUILD) 10

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')

format:
	clang-format -i $(FORMAT_FILES)

format-check:
	clang-format --dry-run -Werror $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-bench
