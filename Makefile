# The two commands a newcomer needs: `make test` and `make run` (or `make demo`).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Source files are compiled in batches (a unity build): a build from scratch takes about half
# the time. UNITY=OFF compiles each file on its own, which rebuilds faster after a small edit.
UNITY ?= ON

.PHONY: deps configure build test run demo image bench bench-scale bench-chaos format clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=$(UNITY) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# Runs the exporter against the real service; SOPHOS_ID and SOPHOS_SECRET come from the
# environment or from a .env file in the working directory.
run: build
	@./$(BUILD)/estate-exporter

# Runs the exporter against a local stand-in service with a made-up estate; Ctrl-C stops it.
# Installs missing Debian packages first, as `make test` does (root, or sudo). DEMO_PORT changes
# the port of the metrics page (default 8080), DEMO_LISTEN_ADDRESS its address (127.0.0.1).
demo:
	@BUILD=$(BUILD) JOBS=$(JOBS) UNITY=$(UNITY) scripts/demo

# The container image (deploy/Dockerfile) built with podman on a Debian 12 base made locally,
# then checked from its own files: it starts, and serves a scrape against the stand-in. Root.
# It keeps its build stage, the base image and a cache for the next build, and prints the
# command that removes them.
image:
	@scripts/image

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# The exporter against a large estate on the stand-in service: memory, sweep CPU, scrape time.
bench-scale: build
	@BUILD=$(BUILD) bench/scale/run-scale.sh

# A large estate's sweep with one call in a hundred failing as a passing fault would, beside the
# same sweep without faults: wall times, and whether the pages' vendor families are identical.
bench-chaos: build
	@BUILD=$(BUILD) bench/chaos/run-chaos.py

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD)
