# One-word entries. `make run` builds and starts the window program; `make test` builds
# and runs every test (the debug build with the package tests, the core and its tests built
# with clang, the core under the sanitizers, the window under ASan and UBSan, a short run
# of every fuzz target, both programs and their tests cross-built for Windows and run under
# Wine); `make tidy` runs clang-tidy over the core, the tool, the window and the tests;
# `make package` builds the .deb and the .tar.gz in build/package and checks them, `make
# package-windows` the Windows .zip in build/package-windows-cross. `make test-windows`
# cross-builds both programs and their tests for Windows and runs the tests under Wine.
# A test stage that fails ends with what each failed test wrote (scripts/show-failed-tests),
# where the last lines of a long run show it.
.PHONY: run test test-dev test-clang test-asan test-asan-app test-tsan fuzz-smoke test-windows bench screenshots \
	fuzz tidy package package-windows deps clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build/dev/build.ninja: CMakeLists.txt CMakePresets.json
	cmake --preset dev >/dev/null

run: deps build/dev/build.ninja
	cmake --build --preset dev -j $(JOBS)
	build/dev/app/morvanta

test: deps
	$(MAKE) test-dev test-clang test-asan test-asan-app test-tsan fuzz-smoke test-windows

test-dev: build/dev/build.ninja
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS) || { scripts/show-failed-tests build/dev; exit 1; }

test-clang:
	cmake --preset clang >/dev/null
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang -j $(JOBS) || { scripts/show-failed-tests build/clang; exit 1; }

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) || { scripts/show-failed-tests build/asan; exit 1; }

# The window and its tests under ASan and UBSan, Qt itself uninstrumented, off screen.
test-asan-app:
	cmake --preset asan-app >/dev/null
	cmake --build --preset asan-app -j $(JOBS)
	ctest --preset asan-app -j $(JOBS) || { scripts/show-failed-tests build/asan-app; exit 1; }

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) || { scripts/show-failed-tests build/tsan; exit 1; }

# Wine runs in a prefix of its own inside the build folder, made once. Mono and Gecko are
# not wanted (console programs only), nor a 32-bit side.
WINE_ENV = WINEPREFIX=$(CURDIR)/build/windows/wine WINEDEBUG=-all
WINE_INIT_ENV = $(WINE_ENV) WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="

# The libraries of the Windows build come from Debian's sources in the revisions this system
# has (scripts/build-windows-deps). The archive serves no source of PCRE2's security revision
# 10.42-1+deb12u2, only 10.42-1: the tests' build takes that one, and the script says so at
# every run; the package refuses it unless told (make package-windows
# PACKAGE_DEPS_OLDER=pcre2), since the package would carry the missing fixes to users.
TEST_DEPS_OLDER ?= pcre2
PACKAGE_DEPS_OLDER ?=

# The Wine server is kept running for the whole test run: by default it exits a few seconds
# after its last process, and a test that starts in that moment dies with "recvmsg:
# Connection reset by peer" before its first line. Wine's own services (services.exe,
# winedevice.exe and the rest) start with the first program and stay as long as the
# server: started by a test, they would inherit that test's output pipe, which then never
# closes, and ctest would wait for it until the time-out although the test had passed. They
# are started first, by a command whose output goes nowhere.
#
# A new dependency folder (its key changed) needs a fresh configuration, since the cache
# holds paths into the old one; build/windows/deps-folder names the folders of the last
# configuration that succeeded.
test-windows: deps
	folders=$$(JOBS=$(JOBS) MORVANTA_WINDOWS_DEPS_OLDER="$(TEST_DEPS_OLDER)" \
	           scripts/build-windows-deps) && set -- $$folders && \
	  if [ "$$(cat build/windows/deps-folder 2>/dev/null)" = "$$*" ]; \
	  then fresh=; else fresh=--fresh; fi && \
	  MORVANTA_WINDOWS_DEPS=$$1 MORVANTA_WINDOWS_QT=$$2 cmake --preset windows $$fresh >/dev/null && \
	  echo "$$*" >build/windows/deps-folder
	test -f build/windows/wine/system.reg || \
	  { $(WINE_INIT_ENV) windows/wine_fixed_layout.sh wineboot --init 2>/dev/null && \
	    $(WINE_ENV) wineserver --wait; }
	cmake --build --preset windows -j $(JOBS)
	$(WINE_ENV) wineserver -p && \
	  $(WINE_ENV) windows/wine_fixed_layout.sh cmd /c exit </dev/null >/dev/null 2>&1 && \
	  { ctest --preset windows; status=$$?; $(WINE_ENV) wineserver -k; \
	    [ $$status = 0 ] || scripts/show-failed-tests build/windows; exit $$status; }

# The .zip for Windows, cross-built and optimised, in build/package-windows-cross; then the
# checks of the package tests on it: unpacked, its window started under Wine without a
# network, its morvanta-verify.exe asked for the version.
package-windows: deps
	folders=$$(JOBS=$(JOBS) MORVANTA_WINDOWS_DEPS_OLDER="$(PACKAGE_DEPS_OLDER)" \
	           scripts/build-windows-deps) && set -- $$folders && \
	  MORVANTA_WINDOWS_DEPS=$$1 MORVANTA_WINDOWS_QT=$$2 \
	    cmake --preset package-windows-cross --fresh >/dev/null
	cmake --build --preset package-windows-cross -j $(JOBS)
	cpack --preset package-windows-cross
	WINEPREFIX=$(CURDIR)/build/package-windows-cross/wine-display WINEDEBUG=-all \
	  tests/package/check_windows_zip.sh build/package-windows-cross/morvanta-*-win64.zip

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

# A few seconds of each fuzz target from its seeds in fuzz/corpus; the log stays in
# build/fuzz/fuzz/smoke.log and is shown when a target finds something.
fuzz-smoke:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_smoke >build/fuzz/fuzz/smoke.log 2>&1 || \
	  { cat build/fuzz/fuzz/smoke.log; exit 1; }
	@grep -c '^Done ' build/fuzz/fuzz/smoke.log | xargs printf 'fuzz-smoke: %s targets ran clean\n'

# clang-tidy (.clang-tidy) over the sources of the core, morvanta-verify, the PDF helper
# and their tests, as the clang preset compiles them, and over the window's sources as the
# dev preset compiles them (the clang preset builds no window); any finding fails. In the
# window, the analyzer's leak check is off: it cannot see that Qt frees the slot objects
# of queued calls and timers, and the dev preset's options that only GCC knows are let
# pass. Not held to it yet, until their rework settles:
# utils/files/resource_path.cpp, tests/utils/export_writer_test.cpp and the window's tests.
TIDY_SOURCES = ^(utils/(text|files|net)|verifier|run|cli|pdftext|tests/(support|run|utils|verifier|cli))/[^/]+\.cpp$$
TIDY_NOT_YET = ^(utils/files/resource_path|tests/utils/export_writer_test)\.cpp$$
TIDY_APP_SOURCES = ^app/[^/]+\.cpp$$

tidy: deps build/dev/build.ninja
	cmake --preset clang >/dev/null
	git ls-files '*.cpp' | grep -E '$(TIDY_SOURCES)' | grep -vE '$(TIDY_NOT_YET)' | \
	  xargs -P $(JOBS) -n 4 clang-tidy -p build/clang --quiet
	git ls-files '*.cpp' | grep -E '$(TIDY_APP_SOURCES)' | \
	  xargs -P $(JOBS) -n 4 clang-tidy -p build/dev --quiet \
	    --checks=-clang-analyzer-cplusplus.NewDeleteLeaks --extra-arg=-Wno-unknown-warning-option
	@echo "tidy: clean"

clean:
	rm -rf build
