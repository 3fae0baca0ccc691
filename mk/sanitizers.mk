# Sanitizer builds of the extension and the native test runner, each in its own build
# directory, run on the test suites:
#   make asan   AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run
#   make tsan   ThreadSanitizer on the multi-threaded paths (see mk/tsan.supp)
# The interpreter itself is not instrumented: the sanitizer runtime is preloaded into it,
# together with the C++ runtime whose allocation and exception calls it intercepts, and
# the interpreter's own leaks at exit are not reported.
#
# Variables: SAN_CXX (compiler, default g++), ASAN_BUILD, TSAN_BUILD (build directories).
# Uses VPY, DEPS_STAMP and JOBS of the main Makefile: the project's virtual environment
# with the test dependencies.

SAN_CXX ?= g++
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
san_runtime = $(shell $(SAN_CXX) -print-file-name=$(1))

# One test measures the process's resident memory, which the sanitizer runtimes grow on
# their own (quarantine of freed blocks, shadow memory, access history).
SAN_DESELECT := --deselect tests/test_worker_pools.py::test_pooled_calls_keep_memory_flat

# $(1) build directory, $(2) compiler flags, $(3) more CMake definitions.
define san_build
	cmake -S . -B $(1) -G Ninja -DCMAKE_CXX_COMPILER=$(SAN_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DMORVA_CPP_TESTS=ON -DPython_EXECUTABLE=$(abspath $(VPY)) "-DCMAKE_CXX_FLAGS=$(2)" $(3) >/dev/null
	cmake --build $(1) -j $(or $(JOBS),4)
endef

.PHONY: asan tsan

ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
ASAN_ENV = ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 PYTHONPATH=$(abspath $(ASAN_BUILD)) \
	LD_PRELOAD="$(call san_runtime,libasan.so) $(call san_runtime,libstdc++.so)"

asan: $(DEPS_STAMP)
	$(call san_build,$(ASAN_BUILD),$(ASAN_FLAGS))
	UBSAN_OPTIONS=print_stacktrace=1 $(ASAN_BUILD)/morva_cpp_tests
	$(ASAN_ENV) $(VPY) -c 'import morva, sys; sys.exit(not morva.__file__.startswith("$(abspath $(ASAN_BUILD))"))'
	$(ASAN_ENV) $(VPY) -m pytest -q -p no:cacheprovider $(SAN_DESELECT) tests
