# The two commands of the README: `make run` and `make test`.
# Both install the Debian packages that are missing, configure and build.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\#' .ci/packages)

.PHONY: all deps configure build run test clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing missing packages:" $$missing; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "vorlane: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session."; \
	  exit 1; \
	fi
	./$(BUILD_DIR)/vorlane

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)

# The Debian package, written into the build folder.
.PHONY: package
package: build
	cd $(BUILD_DIR) && cpack -G DEB
