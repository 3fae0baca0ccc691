# Set-up and entry points. Every target installs what it needs on a fresh Debian machine.
PY ?= python3
APT_PACKAGES := libparasail-dev libtbb-dev zlib1g-dev libbz2-dev
CPP_BUILD := build/cpp-tests

.PHONY: setup install demo test cpp-test bench

setup:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	@command -v cmake >/dev/null && command -v ninja >/dev/null || $(PY) -m pip install -q cmake ninja

install: setup
	$(PY) -m pip install -q ".[test]"

demo: install
	$(PY) examples/split_dataset.py

cpp-test: setup
	cmake -S . -B $(CPP_BUILD) -G Ninja -DMORVA_CPP_TESTS=ON -DPython_EXECUTABLE=$$(command -v $(PY)) >/dev/null
	cmake --build $(CPP_BUILD) --target morva_cpp_tests
	$(CPP_BUILD)/morva_cpp_tests

test: install cpp-test
	$(PY) -m pytest -q tests

bench: install
	$(PY) -m pip install -q ".[bench]"
	for b in bench/*.py; do $(PY) $$b || exit 1; done
