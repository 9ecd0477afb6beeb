# quillmon: `make run` and `make test` do all the set-up on a fresh Debian 12
# machine as root.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)
# The programs the TSan run checks, every unit program and the end-to-end
# programs labelled concurrency (tests/CMakeLists.txt collects them in one
# target): the TSan run builds only these.
TSAN_TARGETS = concurrency_programs

.PHONY: deps build run demo test test-vm test-debug bench fuzz package image format clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target quillmon

run: build
	./build/release/quillmon

# The exporter over the sample hardware trees of tests/fixtures, no root needed.
demo: build
	scripts/demo.sh ./build/release/quillmon

# Every test under ASan+UBSan, the real-kernel stage, the unit and
# concurrency tests under TSan, then every fuzz target for a few seconds.
test: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	cd build/asan && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest $(CTEST_FLAGS)
	tests/vm/run.sh build/asan/quillmon build/vm
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd build/tsan && ctest $(CTEST_FLAGS) -L 'unit|concurrency'
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=10

# The real-kernel stage alone: Debian 12's kernel under QEMU with emulated
# devices, running the ASan+UBSan binary (README: Development).
test-vm: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target quillmon
	tests/vm/run.sh build/asan/quillmon build/vm

# Quick loop for development: unsanitized debug build, every test.
test-debug: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	cd build/debug && ctest $(CTEST_FLAGS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bench/run.sh build/release

FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# A .deb with the stripped release binary, the systemd unit, the example
# configuration, the man page and the maintainer scripts, written to
# build/package. It packages the release tree of `make run` and `make bench`:
# when that binary is current nothing is compiled again.
package: build
	cd build/release && cpack -B ../package

# The OCI image (buildah, no base distribution) of the release binary, as
# localhost/quillmon:<version> in the local container storage and as an OCI
# archive in build/image for `podman load` or a registry push.
image: build
	version=$$(build/release/quillmon --version 2>/dev/null | sed 's/.* //') && \
	  packaging/image/build-image.sh build/release/quillmon localhost/quillmon:$$version \
	    build/image/quillmon-$$version.oci.tar

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
