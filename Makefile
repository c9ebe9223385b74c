# make run   - install what is missing, build, start ZelvikTV
# make test  - install what is missing, build, run every test
# make e2e   - install what is missing, build, run the end-to-end tests alone
# make bench - install what is missing, build, run the benchmarks
JOBS ?= $(shell nproc)
# Twice as many tests as CPUs: many of them wait on servers and players, and the suite must hold
# on a machine that busy.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 2 )))
PRESET ?= default
BUILD_DIR = build/$(PRESET)

# Let clones in other folders share ccache entries (paths are taken relative to the checkout).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build test e2e run bench asan-test clean

deps:
	@bash scripts/install-deps.sh

# Always re-run: it is quick, and it picks up component folders added since the last build.
configure: deps
	@mkdir -p build && cmake --preset $(PRESET) > build/$(PRESET).configure.log 2>&1 || { cat build/$(PRESET).configure.log; exit 1; }

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(TEST_JOBS)

e2e: build
	ctest --preset $(PRESET) -L e2e --output-on-failure

asan-test:
	$(MAKE) test PRESET=asan

run: build
	@if [ -x $(BUILD_DIR)/host/ZelvikTV ]; then \
	  exec $(BUILD_DIR)/host/ZelvikTV; \
	else \
	  echo "ZelvikTV: the host program is not built yet (only the engine library exists so far)."; \
	  exit 1; \
	fi

bench: build
	@bash bench/run.sh $(BUILD_DIR)

clean:
	rm -rf build
