# The launcher's commands. `make demo` runs the launcher against the development game service;
# `make test` installs what is missing, builds and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
# Development and CI builds stop on any compiler warning; a plain cmake build does not.
DEV_FLAGS := -DCINDERHOLD_WERROR=ON

# `make demo STATE=update` (or maintenance) takes the other roads; without a display the demo's
# screenshots go to DEMO_OUT. `make install PREFIX=... [DESTDIR=...]` installs the desktop program.
STATE ?= normal
DEMO_OUT ?= out/demo
PREFIX ?= /usr/local
# `make package DOMAIN=<domain>` builds the Debian package for that website's domain; NOCHECK=1
# leaves out its unit tests.
DOMAIN ?= cinderhold.example
NOCHECK ?=
VERSION = $(shell awk '/^project.cinderhold VERSION/ {print $$3}' CMakeLists.txt)
# Seconds per fuzz target in `make fuzz`.
FUZZ_SECONDS ?= 600

.PHONY: all deps build run demo install test test-main test-e2e test-asan test-tsan test-fuzz bench fuzz format clean \
        windows-deps windows windows-package windows-installer test-windows package package-test fresh-test

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(DEV_FLAGS) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/cinderhold

# The launcher against the development game service, in its namespace, with the stand-ins.
demo: deps
	tools/demo/run --no-deps --build $(BUILD) --state $(STATE) --out $(DEMO_OUT) --jobs $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The Debian package in out/package/, then the same package installed, started and removed in a
# clean Debian 12 root; fresh-test runs scripts/install-deps and make test in such a root.
package: deps
	@scripts/install-package-deps
	JOBS=$(JOBS) tools/package/build --domain $(DOMAIN) --out out/package $(if $(NOCHECK),--nocheck)

package-test: package
	tools/package/package-test out/package/cinderhold_$(VERSION)_$$(dpkg-architecture -q DEB_HOST_ARCH).deb

fresh-test:
	@scripts/install-package-deps
	tools/package/fresh-test

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, the concurrent ones under
# ThreadSanitizer; then everything, display and end-to-end tests included, on the normal build;
# then the Windows build's tests under Wine.
test: deps test-asan test-tsan test-fuzz test-main test-windows

test-main: build
	@echo "== make test: the whole suite on the normal build (unit, display, end-to-end) =="
	tools/with-display ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The end-to-end tests alone (also part of test-main).
test-e2e: build
	tools/with-display ctest --test-dir $(BUILD) -L e2e --output-on-failure

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCINDERHOLD_UNITS_ONLY=ON \
	  -DCINDERHOLD_SANITIZE=address,undefined $(DEV_FLAGS) $(CMAKE_FLAGS)

test-asan: deps build-asan/build.ninja
	@echo "== make test: unit tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan -L unit --output-on-failure -j $(JOBS)

build-tsan/build.ninja:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCINDERHOLD_UNITS_ONLY=ON \
	  -DCINDERHOLD_SANITIZE=thread $(DEV_FLAGS) $(CMAKE_FLAGS)

test-tsan: deps build-tsan/build.ninja
	@echo "== make test: concurrent tests under ThreadSanitizer =="
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L concurrency --output-on-failure -j $(JOBS)

# Benchmarks against the web engine's own minimal browser: one table (tools/bench, docs/performance.md).
bench: deps
	tools/bench/run --markdown build-bench/performance-table.md

# libFuzzer targets (clang, build-fuzz): a smoke pass in `make test`, FUZZ_SECONDS per target in
# `make fuzz`, whose new inputs stay in the build folder (FUZZ_MERGE=1 merges them into fuzz/*/corpus).
test-fuzz: deps
	@echo "== make test: a smoke pass of every fuzz target =="
	FUZZ_JOBS=$(JOBS) tools/fuzz/run smoke

fuzz: deps
	FUZZ_JOBS=$(JOBS) FUZZ_MERGE=$${FUZZ_MERGE:-0} tools/fuzz/run long $(FUZZ_SECONDS)

# The Windows build, cross-compiled with mingw-w64 into build-windows/; its dependencies are built
# once per machine into ~/.cache/cinderhold/windows (tools/windows). WINDOWS_CMAKE_FLAGS adds
# options to its configuration.
BUILD_WINDOWS ?= build-windows
WINDOWS_CMAKE_FLAGS ?=

windows-deps:
	@scripts/install-windows-deps

windows: windows-deps
	tools/windows/configure $(BUILD_WINDOWS) $(DEV_FLAGS) $(WINDOWS_CMAKE_FLAGS)
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)

# The Windows launcher as a zip for packagers, in out/windows/: the executable, its licence and the
# checklist for the first run on Windows (tools/windows/package). `make windows-package
# STEAM_API=<steam_api64.dll>` adds the studio's Steam library, checked for what the launcher needs.
STEAM_API ?=
windows-package: windows
	tools/windows/package $(BUILD_WINDOWS) out/windows $(if $(STEAM_API),--steam-api $(STEAM_API))

# The Windows launcher for players and for managed deployment, in out/windows/: the setup
# cinderhold-<version>-setup.exe and the dual-purpose MSI cinderhold-<version>.msi (each per user or
# for everyone) and the zip, signed and time-stamped (tools/windows/installer, tools/windows/sign);
# CINDERHOLD_UNSIGNED=1 makes them unsigned where no key is configured.
windows-installer: windows
	tools/windows/installer $(BUILD_WINDOWS) out/windows

# The Windows build's tests under Wine (tools/windows/test).
test-windows: windows
	@echo "== make test: the Windows build's tests under Wine =="
	JOBS=$(JOBS) tools/windows/test $(BUILD_WINDOWS)

format:
	find src tests tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows
