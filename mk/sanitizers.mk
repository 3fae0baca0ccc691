# Sanitizer builds of the extension and the native test runner, each in its own build
# directory, run on the test suites:
#   make asan   AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the run
#   make tsan   ThreadSanitizer on the multi-threaded paths, against an instrumented oneTBB
# The interpreter itself is not instrumented: the sanitizer runtime is preloaded into it,
# together with the C++ runtime whose allocation and exception calls it intercepts, and
# the interpreter's own leaks at exit are not reported.
#
# Variables: SAN_CXX (compiler, default g++), ASAN_BUILD, TSAN_BUILD (build directories).
# Uses VPY, extra_stamp and JOBS of the main Makefile: the project's virtual environment
# with the test dependencies.

SAN_CXX ?= g++
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
san_runtime = $(shell $(SAN_CXX) -print-file-name=$(1))

# Left out of sanitizer runs: the resident-memory test (the runtimes grow memory on their
# own: quarantine of freed blocks, shadow memory, access history), and the tests of the
# installed type stubs and of the type checkers run on them (sanitizer builds are not
# installed; the checkers are programs of their own).
SAN_DESELECT := --deselect tests/test_worker_pools.py::test_pooled_calls_keep_memory_flat \
	--deselect tests/test_stubs.py::test_the_installed_stub_package_is_the_checked_in_one -m "not typecheck"
# ThreadSanitizer maps more memory than a tightly limited address space leaves.
TSAN_DESELECT := --deselect tests/test_worker_pools.py::test_threads_the_process_cannot_start_never_abort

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

asan: $(call extra_stamp,test)
	$(call san_build,$(ASAN_BUILD),$(ASAN_FLAGS))
	UBSAN_OPTIONS=print_stacktrace=1 $(ASAN_BUILD)/morva_cpp_tests
	$(ASAN_ENV) $(VPY) -c 'import morva, sys; sys.exit(not morva.__file__.startswith("$(abspath $(ASAN_BUILD))"))'
	$(ASAN_ENV) $(VPY) -m pytest -q -p no:cacheprovider $(SAN_DESELECT) tests

# ThreadSanitizer sees only the synchronisation of instrumented code, and the scheduler's
# hand-over of tasks between threads happens inside oneTBB: with Debian's uninstrumented
# library every parallel loop would be reported as a race. So the tsan build compiles
# oneTBB itself with ThreadSanitizer, from the Debian source package of the installed
# version (fetched with apt-get through a private source list, the system's is unchanged).
TSAN_TBB_SRC := $(TSAN_BUILD)/onetbb-src
TSAN_TBB := $(TSAN_BUILD)/onetbb
TSAN_TBB_STAMP := $(TSAN_TBB)/.built
TSAN_APT = -o Dir::Etc::SourceList=$(abspath $(TSAN_TBB_SRC))/sources.list -o Dir::Etc::SourceParts=/nonexistent \
	-o Dir::State::Lists=$(abspath $(TSAN_TBB_SRC))/lists -o Dir::Cache=$(abspath $(TSAN_TBB_SRC))/cache

$(TSAN_TBB_STAMP):
	@command -v dpkg-source >/dev/null || { echo "installing Debian packages: dpkg-dev"; \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q dpkg-dev; }
	rm -rf $(TSAN_TBB_SRC) && mkdir -p $(TSAN_TBB_SRC)/lists/partial $(TSAN_TBB_SRC)/cache
	. /etc/os-release && for suite in $$VERSION_CODENAME $$VERSION_CODENAME-updates; do \
	  echo "deb-src http://deb.debian.org/debian $$suite main"; done > $(TSAN_TBB_SRC)/sources.list && \
	  echo "deb-src http://deb.debian.org/debian-security $$VERSION_CODENAME-security main" >> $(TSAN_TBB_SRC)/sources.list
	apt-get -q $(TSAN_APT) update >/dev/null
	version=$$(dpkg-query -W -f='$${source:Version}' libtbb-dev 2>/dev/null); \
	cd $(TSAN_TBB_SRC) && { apt-get -q $(TSAN_APT) source onetbb=$$version || apt-get -q $(TSAN_APT) source onetbb; }
	cmake -S $$(ls -d $(TSAN_TBB_SRC)/onetbb-*/) -B $(TSAN_TBB_SRC)/build -G Ninja -DCMAKE_POLICY_VERSION_MINIMUM=3.5 \
		-DCMAKE_CXX_COMPILER=$(SAN_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF \
		-DTBBMALLOC_BUILD=OFF -DTBB_STRICT=OFF -DTBB_SANITIZE=thread -DCMAKE_INSTALL_PREFIX=$(abspath $(TSAN_TBB)) >/dev/null
	cmake --build $(TSAN_TBB_SRC)/build -j $(or $(JOBS),4)
	cmake --install $(TSAN_TBB_SRC)/build >/dev/null
	touch $@

TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	PYTHONPATH=$(abspath $(TSAN_BUILD)) LD_LIBRARY_PATH=$(abspath $(TSAN_TBB))/lib \
	LD_PRELOAD="$(call san_runtime,libtsan.so) $(call san_runtime,libstdc++.so)"

tsan: $(call extra_stamp,test) $(TSAN_TBB_STAMP)
	$(call san_build,$(TSAN_BUILD),$(TSAN_FLAGS),-DMORVA_TARGET_CLONES=OFF -DCMAKE_PREFIX_PATH=$(abspath $(TSAN_TBB)))
	$(TSAN_ENV) $(TSAN_BUILD)/morva_cpp_tests
	$(TSAN_ENV) $(VPY) -c 'import morva, sys; sys.exit(not morva.__file__.startswith("$(abspath $(TSAN_BUILD))"))'
	$(TSAN_ENV) $(VPY) -m pytest -q -p no:cacheprovider $(SAN_DESELECT) $(TSAN_DESELECT) tests
