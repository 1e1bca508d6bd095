# make                 release build of ./ferrolan for this CPU
# make EXE=path        name the binary
# make EVALFILE=file   embed that network as the default (net/ferrolan.nnue)
# make ARCH=portable   any x86-64 (also: native, avx2, avx512)
# make test            build and run every test (SANITIZE=1: ASan + UBSan)
# make tsan            the threaded tests under ThreadSanitizer
# make profile-build   ./ferrolan built again with the profile of a bench and a perft (faster)
# make clean | bench | perft-deep
# make format          formats the tree with the pinned clang-format (CLANG_FORMAT)
# make format-check    fails when a file is not formatted so
# make bench-check     ./ferrolan bench against the last "Bench: N" of the commit messages
# make fuzz            the UCI fuzzer against the ASan + UBSan engine, fixed seed
#                      (FUZZ_SEED, FUZZ_SEQUENCES, SYZYGY_DIR; FUZZ_ARGS for more, see fuzz/fuzz_uci.cpp)

EXE ?= ferrolan
ARCH ?= native
JOBS ?= $(shell nproc)
EVALFILE ?= net/ferrolan.nnue
# Always passed: a build after one with another network goes back to this one.
CMAKE_FLAGS = -DARCH=$(ARCH) -DNET_FILE=$(abspath $(EVALFILE))

ifeq ($(filter $(ARCH),native avx2 avx512 portable),)
$(error Unknown ARCH '$(ARCH)': use native, avx2, avx512 or portable)
endif
ifeq ($(wildcard $(EVALFILE)),)
$(error EVALFILE '$(EVALFILE)' not found)
endif

RELEASE_DIR = build/release-$(ARCH)
ifeq ($(SANITIZE),1)
TEST_DIR = build/test-$(ARCH)-sanitize
TEST_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
else
TEST_DIR = build/test-$(ARCH)
TEST_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
TSAN_DIR = build/tsan-$(ARCH)
PGO_DIR = build/pgo-$(ARCH)
FUZZ_DIR = build/fuzz-$(ARCH)
FUZZ_SEED ?= 1
FUZZ_SEQUENCES ?= 100
# The shared test tables beside the repository, for SyzygyPath (none: not set).
SYZYGY_DIR ?= ../shared/syzygy
# One clang-format version for everyone: another formats some lines otherwise.
CLANG_FORMAT ?= clang-format-14
FORMAT_FILES = $(wildcard src/*.cpp src/*.h tests/*.cpp tests/*.h tools/*.cpp tools/*.h fuzz/*.cpp fuzz/*.h)

# What a Debian machine lacks for a build, and for the tests, by package name:
# a target stops at once with one line naming them.
GTEST_HEADER ?= /usr/include/gtest/gtest.h
GMOCK_HEADER ?= /usr/include/gmock/gmock.h
BUILD_MISSING = $(strip $(if $(shell command -v cmake),,cmake) $(if $(shell command -v g++),,g++))
TEST_MISSING = $(strip $(BUILD_MISSING) $(if $(wildcard $(GTEST_HEADER)),,libgtest-dev) \
    $(if $(wildcard $(GMOCK_HEADER)),,libgmock-dev))
require = $(if $(1),$(error Ferrolan needs Debian's packages: apt-get install $(1)))

.PHONY: all profile-build test tsan clean format format-check bench bench-check perft-deep tools fuzz

all:
	$(call require,$(BUILD_MISSING))
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) -DBUILD_TESTS=OFF > /dev/null
	@cmake --build $(RELEASE_DIR) --target ferrolan -j $(JOBS)
	@cp $(RELEASE_DIR)/ferrolan $(EXE)

# A fresh directory each time: a profile left from other sources would not match.
profile-build:
	$(call require,$(BUILD_MISSING))
	@rm -rf $(PGO_DIR)
	@cmake -S . -B $(PGO_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) -DBUILD_TESTS=OFF -DPGO=generate > /dev/null
	@cmake --build $(PGO_DIR) --target ferrolan -j $(JOBS)
	@echo "profiling: $(PGO_DIR)/ferrolan bench, then a perft"
	@$(PGO_DIR)/ferrolan bench > /dev/null 2>&1
	@printf 'position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1\ngo perft 4\n' \
	    | $(PGO_DIR)/ferrolan > /dev/null
	@cmake -S . -B $(PGO_DIR) -DPGO=use > /dev/null
	@cmake --build $(PGO_DIR) --target ferrolan -j $(JOBS)
	@cp $(PGO_DIR)/ferrolan $(EXE)

tools:
	$(call require,$(BUILD_MISSING))
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) -DBUILD_TESTS=OFF > /dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

test:
	$(call require,$(TEST_MISSING))
	@cmake -S . -B $(TEST_DIR) $(TEST_FLAGS) $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) -LE deep

tsan:
	$(call require,$(TEST_MISSING))
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSAN=ON $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@cd $(TSAN_DIR) && ctest --output-on-failure -L threads

perft-deep:
	$(call require,$(TEST_MISSING))
	@cmake -S . -B $(TEST_DIR) $(TEST_FLAGS) $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -L deep

# Optimised with the sanitizers on: the engine under test is fast enough for
# real searches and still reports any memory error or undefined behaviour.
fuzz:
	$(call require,$(BUILD_MISSING))
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DBUILD_TESTS=OFF $(CMAKE_FLAGS) > /dev/null
	@cmake --build $(FUZZ_DIR) --target ferrolan ferrolan_fuzz -j $(JOBS)
	@$(FUZZ_DIR)/fuzz/ferrolan_fuzz --engine $(FUZZ_DIR)/ferrolan --net net/ferrolan.nnue --save build/fuzz-findings \
	    $(if $(wildcard $(SYZYGY_DIR)/KRvK.rtbw),--syzygy $(SYZYGY_DIR)) \
	    --seed $(FUZZ_SEED) --sequences $(FUZZ_SEQUENCES) $(FUZZ_ARGS)

bench: all
	@./$(EXE) bench | tail -1

bench-check: all
	@tools/bench_check.sh ./$(EXE)

format:
	@command -v $(CLANG_FORMAT) > /dev/null || { echo "make format needs $(CLANG_FORMAT): apt-get install $(CLANG_FORMAT)"; exit 1; }
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@command -v $(CLANG_FORMAT) > /dev/null || { echo "make format-check needs $(CLANG_FORMAT): apt-get install $(CLANG_FORMAT)"; exit 1; }
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES) || { echo "not formatted: run make format"; exit 1; }

clean:
	@rm -rf build $(EXE)
