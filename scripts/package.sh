#!/usr/bin/env bash
# Builds the program and its command-line companion in build/ (BUILD_DIR) and
# makes the Debian package from them with CPack; prints the package's path.
#   scripts/package.sh
#   sudo apt install "$(scripts/package.sh | tail -n1)"
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target xh-invoice-printer xh-invoice-cli -- -j"$(nproc)" >&2
out="$(realpath "$BUILD_DIR")/package"
rm -f "$out"/*.deb
cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$out" >&2
ls "$out"/*.deb
