# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands of the README: `make run` and `make test`.
# Both install the Debian packages that are missing, configure and build.

BUILD_DIR ?= build
SAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\#' .ci/packages)

.PHONY: all deps configure build run test test-main test-sanitize test-loaded clean

all: build

# $(call install-missing,PACKAGES): apt-get only what is not installed yet,
# and skip the index update when nothing is missing. A user who is not root
# goes through sudo; without sudo, the line that would install them is shown.
define install-missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  as_root=; \
	  if [ "$$(id -u)" != 0 ]; then \
	    if command -v sudo >/dev/null; then as_root=sudo; else \
	      echo "Missing packages:" $$missing "- install them as root with: apt-get install" $$missing; \
	      exit 1; \
	    fi; \
	  fi; \
	  echo "Installing missing packages:" $$missing; \
	  $$as_root apt-get update -qq && \
	    $$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call install-missing,$(PACKAGES))

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The display first, so that a session without one learns it at once; then
# only the program and what it links: the tests and benchmarks wait for
# `make test`.
run:
	@if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "vorlane: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session."; \
	  exit 1; \
	fi
	@$(MAKE) --no-print-directory configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vorlane
	./$(BUILD_DIR)/vorlane

# The whole suite, then the same suite built with clang's address, undefined
# behaviour and leak sanitizers (plus the fuzz targets), minus the tests that
# drive the shipped binary from outside. LeakSanitizer skips thread-local
# storage as a root: clang 14's scan of glibc's dynamic TLS crashes once a font
# library has been loaded and unloaded, and skipping it only reports more.
test: test-main test-sanitize

test-main: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@[ -f $(SAN_DIR)/build.ninja ] || cmake -S . -B $(SAN_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DVORLANE_SANITIZE=ON -DVORLANE_FUZZ=ON
	cmake --build $(SAN_DIR) -j $(JOBS)
	cd $(SAN_DIR) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp:print_suppressions=0:use_tls=0 \
	  ctest --output-on-failure -j $(JOBS) -LE outside

# The g++ suite while stress-ng keeps LOAD_WORKERS processes spinning (one a
# core unless told; with ctest's own jobs the load is about twice the cores):
# every test must hold on a machine that other work keeps busy. Not part of
# `make test`.
LOAD_WORKERS ?= $(shell nproc)
test-loaded: build
	$(call install-missing,stress-ng)
	@stress-ng --cpu $(LOAD_WORKERS) --cpu-method loop --quiet & load=$$!; \
	  trap 'kill $$load 2>/dev/null' EXIT INT TERM; \
	  sleep 10; echo "test-loaded: $(LOAD_WORKERS) workers, load average $$(cut -d' ' -f1-3 /proc/loadavg)"; \
	  cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS); status=$$?; \
	  echo "test-loaded: load average at the end $$(cut -d' ' -f1-3 /proc/loadavg)"; \
	  exit $$status

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR)

# The Debian package, by dpkg-buildpackage from a clean copy of the tree
# (debian/), with the tests that need no display, network namespace or root;
# the package lands in the build folder.
.PHONY: package
package: deps
	DEB_BUILD_OPTIONS=parallel=$(JOBS) packaging/build_deb.sh . $(BUILD_DIR)/package -us -uc -b
	cp $(BUILD_DIR)/package/vorlane_*.deb $(BUILD_DIR)/

BENCH_PACKAGES := $(shell cat bench/packages)

.PHONY: bench
bench: build
	$(call install-missing,$(BENCH_PACKAGES))
	BUILD_DIR=$(BUILD_DIR) sh bench/run.sh
