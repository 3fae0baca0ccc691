# Entry points: `make test` and `make demo`. Both install what a fresh Debian machine lacks,
# then work inside the project's own virtual environment (the global interpreter is never
# changed). A repeat run with no source change rebuilds nothing and does not call pip.
#
# Variables (make VAR=value ...):
#   PYTHON  interpreter that creates the virtual environment (default: the first python3
#           on PATH); it has no effect once $(VENV) exists: delete $(VENV) to switch
#   VENV    the virtual environment (default .venv)
#   BUILD   the persistent CMake build directory of the extension and the native tests
#   JOBS    parallel compile jobs (default: the number of processors)
PYTHON ?= python3
VENV ?= .venv
BUILD ?= build/py
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

# Everything a bare Debian 12 lacks to build and test: compiler, CMake, Ninja, Python headers
# and venv support, the native libraries.
DEBIAN_PACKAGES := g++ make cmake ninja-build pkg-config python3 python3-dev python3-venv \
	libparasail-dev libtbb-dev zlib1g-dev libbz2-dev
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

VPY := $(VENV)/bin/python
# Stamps of what pip installed: the build requirements and run-time dependencies, and each
# extra of pyproject.toml (the tests need `test`, the demo only `examples`).
DEPS_STAMP := $(VENV)/.morva-deps
extra_stamp = $(VENV)/.morva-extra-$(1)
INSTALL_STAMP := $(BUILD)/.morva-installed
# Files and folders (a folder changes when a file is added or removed) the extension is
# built from; the native tests are brought up to date by the build tool itself.
BUILD_INPUTS := $(shell find src py CMakeLists.txt pyproject.toml -name __pycache__ -prune -o -print 2>/dev/null)
# The Python packages to install, as declared in pyproject.toml: build requirements,
# run-time dependencies and the extras named.
requirements = $(VPY) -c 'import tomllib, sys; p = tomllib.load(open("pyproject.toml", "rb")); \
	print(*p["build-system"]["requires"], *p["project"]["dependencies"], \
	      *(r for extra in sys.argv[1:] for r in p["project"]["optional-dependencies"][extra]))'

.PHONY: test demo demo-large large-data install cpp-test py-test bench stubs system-packages clean

test: cpp-test py-test

cpp-test: $(INSTALL_STAMP)
	cmake --build $(BUILD) --target morva_cpp_tests --parallel $(JOBS)
	$(BUILD)/morva_cpp_tests

py-test: $(INSTALL_STAMP) $(call extra_stamp,test)
	$(VPY) -m pytest -q tests

# The main job on the bundled data, one run per kind of item (examples/data/README.md).
DEMO_OUT := build/demo
demo: $(INSTALL_STAMP) $(call extra_stamp,examples)
	$(VPY) examples/split_dataset.py examples/data/proteins_cath_sample.fasta --out $(DEMO_OUT)/sequences
	$(VPY) examples/split_dataset.py examples/data/molecules_moses.smi --clustering communities --out $(DEMO_OUT)/molecules
	$(VPY) examples/split_dataset.py examples/data/pdb --out $(DEMO_OUT)/structures

# The main job on a large dataset through the approximate (HNSW) index instead of all pairs:
# the first LARGE_LIMIT molecules of LARGE_DATA (a CSV with a 'smiles' column, optionally
# gzipped: the MOSES test set, molecularsets/moses, moses/dataset/data/test.csv.gz; by default
# the copy in the shared data folder beside the repository), with LARGE_FLAGS for the road,
# threshold, clustering and index settings. The data is not bundled.
LARGE_DATA ?= ../shared/data/smiles/moses_test.csv.gz
LARGE_LIMIT ?= 100000
LARGE_FLAGS ?= --road approx
demo-large: large-data $(INSTALL_STAMP) $(call extra_stamp,examples)
	$(VPY) examples/split_dataset.py "$(LARGE_DATA)" --limit $(LARGE_LIMIT) $(LARGE_FLAGS) --out $(DEMO_OUT)/large

# Checked before anything is built or installed.
large-data:
	@test -f "$(LARGE_DATA)" || { echo "demo-large: no file $(LARGE_DATA); give the dataset as make demo-large LARGE_DATA=path/to/test.csv.gz" >&2; exit 2; }

install: $(INSTALL_STAMP)

# The extension and the native test runner, built in one persistent build directory with
# the system CMake; pip runs only when a build input is newer than the stamp.
$(INSTALL_STAMP): $(BUILD_INPUTS) $(DEPS_STAMP)
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(VPY) -m pip install -q --no-build-isolation --no-deps \
		--config-settings=build-dir=$(BUILD) --config-settings=cmake.define.MORVA_CPP_TESTS=ON .
	touch $@

$(DEPS_STAMP): pyproject.toml | $(VPY)
	$(VPY) -m pip install -q $$($(requirements))
	touch $@

$(call extra_stamp,%): pyproject.toml $(DEPS_STAMP)
	$(VPY) -m pip install -q $$($(requirements) $*)
	touch $@

$(VPY): | system-packages
	$(PYTHON) -m venv $(VENV) || { rm -rf $(VENV); exit 1; }

# Installs the missing Debian packages (with sudo unless root); a no-op when all are present.
system-packages:
	@if ! command -v dpkg >/dev/null; then \
	  echo "not a Debian system: make sure these (or their equivalents) are installed: $(DEBIAN_PACKAGES)"; exit 0; \
	fi; \
	missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q ' installed$$' || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

# The type stubs in py/morva-stubs, rewritten from the built extension's declarations (a
# test checks that the checked-in ones are up to date); then installed with the extension.
stubs: $(INSTALL_STAMP)
	$(VPY) py/generate_stubs.py
	$(MAKE) install

bench: $(INSTALL_STAMP) $(call extra_stamp,examples)
	$(VPY) -m pip install -q $$($(requirements) bench)
	for b in bench/*.py; do $(VPY) $$b || exit 1; done

clean:
	rm -rf build

include mk/sanitizers.mk
