#!/usr/bin/env bash
# Configures (once) and builds the sanitizer build folder, build-fuzz/: the
# core library, its tests, the command-line tool and the libFuzzer targets,
# all compiled by clang 14 with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage (CMake option XH_BUILD_FUZZ). One folder serves
# both scripts/fuzz.sh and scripts/sanitizer-tests.sh, so the core is
# compiled once more than the ordinary build, not twice. Incremental (Ninja,
# ccache).
#   scripts/sanitizer-build.sh [target...]     (default: everything)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

if ! command -v clang++-14 >/dev/null || ! command -v llvm-symbolizer-14 >/dev/null ||
   ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "== installing clang 14, its sanitizer runtimes and llvm-symbolizer"
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    clang-14 libclang-rt-14-dev llvm-14 >/dev/null
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=true
# A folder left by an older script that used another generator starts over.
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && [ ! -f "$BUILD_DIR/build.ninja" ]; then
  rm -rf "$BUILD_DIR"
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DXH_BUILD_FUZZ=ON -DXH_BUILD_TESTS=ON -DXH_BUILD_HOST=OFF -DXH_BUILD_BENCH=OFF >/dev/null
fi
if (($#)); then
  cmake --build "$BUILD_DIR" --target "$@" -- -j"$(nproc)"
else
  cmake --build "$BUILD_DIR" -- -j"$(nproc)"
fi
