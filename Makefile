# Two commands for a newcomer: `make run` and `make test`.
SHELL := /bin/bash
NATIVE_BUILD := build/native

.PHONY: deps build front native test run bench install clean

deps:
	@scripts/ensure-deps

front: deps
	npx vite build --logLevel warn

native:
	@cmake -S native -B $(NATIVE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIZORI_DIST=$(CURDIR)/dist > /dev/null
	@cmake --build $(NATIVE_BUILD) -j $$(nproc)

# The native build embeds dist/, so it runs after the front end, also under make -j.
build: front
	@$(MAKE) --no-print-directory native

test: deps
	@scripts/test-all

run: build
	@scripts/run-app

# The desktop app, its icon and a desktop entry for rizori: links (PREFIX=/usr/local, DESTDIR).
install: build
	@native/packaging/install.sh $(NATIVE_BUILD)/src/linux/rizori

bench: build
	@scripts/run-bench

clean:
	rm -rf build dist
