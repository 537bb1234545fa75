# Front door: every target installs what is missing, then builds with CMake.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: build test test-asan setup clean demo

setup:
	@scripts/setup

build: setup
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@MAKEFLAGS= cmake --build build -j $(JOBS)

test: build
	@cd build && ctest --output-on-failure -j $(JOBS)

test-asan: setup
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDUNRA_SANITIZE=ON >/dev/null
	@MAKEFLAGS= cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# DEMO_ARGS go to the manager (DEMO_ARGS=--gui shows the GUI shell).
demo: build
	@scripts/demo $(DEMO_ARGS)

clean:
	rm -rf build build-asan
