# Front door: every target installs what is missing, then builds with CMake.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_TYPE ?= RelWithDebInfo

.PHONY: build test test-asan setup clean demo fuzz install package

setup:
	@scripts/setup

# A new build directory uses Ninja when it is there: unlike the Makefile
# generator it compiles a target's sources while the libraries it links are
# still being built, which keeps both cores busy. An existing directory keeps
# the generator it was made with.
GENERATOR = $(if $(shell command -v ninja 2>/dev/null),-G Ninja)
generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(GENERATOR))

build: setup
	@cmake -S . -B build $(call generator,build) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@MAKEFLAGS= cmake --build build -j $(JOBS)

# Most end-to-end tests wait for the manager's ticks, each in a network
# namespace of its own: four at once per core keep the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 4 )))
test: build
	@cd build && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: setup
	@cmake -S . -B build-asan $(call generator,build-asan) -DCMAKE_BUILD_TYPE=Debug -DDUNRA_SANITIZE=ON >/dev/null
	@MAKEFLAGS= cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets of fuzz/ with clang, ASan and UBSan in build-fuzz/;
# fuzz/run.sh runs them (the quick replays are part of make test).
fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz $(call generator,build-fuzz) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNRA_FUZZ=ON >/dev/null
	@MAKEFLAGS= cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

# The programs, vemo.so, the web data, the systemd unit and the logrotate
# snippet under PREFIX, staged under DESTDIR when given (a relative DESTDIR
# is taken from here).
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install build --prefix "$(PREFIX)"

# The same tree for /usr as a Debian package: build/dunra_VERSION-1_ARCH.deb.
package: build
	@MAKEFLAGS= cmake --build build --target package

# DEMO_ARGS go to the manager (DEMO_ARGS=--gui shows the GUI shell).
demo: build
	@scripts/demo $(DEMO_ARGS)

clean:
	rm -rf build build-asan build-fuzz
