# Ostrel: `make run` and `make test` start from a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: setup ui build run test bench sanitize fuzz format clean package

setup:
	./scripts/setup.sh

# The desktop shell embeds the UI's build output, so the UI builds first.
ui:
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

build: ui
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# Run from the tree, the application takes its Python sources from ./py.
run: setup build
	OSTREL_DEV_TREE=1 ./$(BUILD_DIR)/ostrel

test: setup build
	./scripts/test.sh

bench: setup
	./scripts/bench.sh

# The Debian packages ostrel and ostrel-server, in build-package/.
package: ui
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	cd build-package && cpack

# The whole C++ suite under AddressSanitizer and UBSan.
sanitize: setup
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# C++ with clang-format, ui/ with Prettier and ESLint; `make test` checks it.
format:
	./scripts/format.sh

# Every fuzz target for a bounded time, after its regression inputs.
fuzz: setup
	./scripts/fuzz.sh

clean:
	rm -rf build build-release build-sanitize build-package build-fuzz ui/dist
