# One-word entries. `make run` builds and starts the window program; `make test` builds
# and runs every test (the debug build with the package tests, then the core under the
# sanitizers); `make package` builds the .deb and the .tar.gz in build/package and checks
# them.
.PHONY: run test test-dev test-asan test-tsan bench screenshots fuzz package deps clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build/dev/build.ninja: CMakeLists.txt CMakePresets.json
	cmake --preset dev >/dev/null

run: deps build/dev/build.ninja
	cmake --build --preset dev -j $(JOBS)
	build/dev/app/morvanta

test: deps
	$(MAKE) test-dev test-asan test-tsan

test-dev: build/dev/build.ninja
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bench/run-all build/release

screenshots: deps build/dev/build.ninja
	cmake --build --preset dev -j $(JOBS)
	scripts/screenshots build/dev

package: deps
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	cpack --preset package
	cmake --build --preset package --target check_packages

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

clean:
	rm -rf build
