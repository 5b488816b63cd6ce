# Front end for the usual commands; everything real is in CMake and scripts/.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: build test demo clean format

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

test:
	scripts/test.sh

demo:
	scripts/demo.sh

clean:
	rm -rf $(BUILD) build-test

format:
	find src include tests bench fuzz -name '*.h' -o -name '*.cc' | xargs clang-format -i
