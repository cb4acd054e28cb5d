#!/usr/bin/env bash
# Runs every test suite against an existing build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
echo "== layers"
./scripts/check-layers.sh
echo "== page imports"
./scripts/check-page-imports.sh

echo "== core tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"

echo "== page unit tests"
(cd frontend && npx vitest run)

echo "== program built against the fake vendor service"
# The service address is fixed at build time, so the update and wish tests run
# a build of their own whose address is the fake service's loopback port. Only
# the program is built there; the core library is the same code as above.
SERVICE_BUILD_DIR=${SERVICE_BUILD_DIR:-build-e2e-service}
service_port=$(node --input-type=module -e \
  "console.log((await import('./tests/e2e/lib/fake_service.mjs')).FAKE_SERVICE_PORT)")
cmake -S . -B "$SERVICE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXH_BUILD_TESTS=OFF -DXH_BUILD_BENCH=OFF -DXH_SERVER_URL="http://127.0.0.1:$service_port" >/dev/null
cmake --build "$SERVICE_BUILD_DIR" --target xh-invoice-printer -- -j"$(nproc)"
XH_SERVICE_HOST_EXE="$(realpath "$SERVICE_BUILD_DIR")/src/host/xh-invoice-printer"
export XH_SERVICE_HOST_EXE

echo "== end-to-end smoke test (real program under Xvfb)"
BUILD_DIR="$BUILD_DIR" node --test tests/e2e/

echo "== linux package"
# Builds the .deb, installs it as a user would and checks the installed
# programs. Installing needs root (CI runs as root); anyone else skips it.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package needs root"
else
  deb=$(BUILD_DIR="$BUILD_DIR" ./scripts/package.sh | tail -n1)
  # --reinstall: a rebuilt package may carry the version already installed.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall --no-install-recommends "$deb" >/dev/null
  XH_HOST_EXE=/usr/bin/xh-invoice-printer BUILD_DIR="$BUILD_DIR" node --test tests/package/
fi

echo "== windows tests under wine"
# The Windows platform layer and its tests, cross-compiled with mingw-w64 into
# build-windows/ (incremental; run again by hand as tests/windows/CMakeLists.txt
# says), then run under Wine in a throw-away prefix. One job: the machine's
# cores are shared.
WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}
if [ ! -f "$WINDOWS_BUILD_DIR/build.ninja" ]; then
  cmake -S tests/windows -B "$WINDOWS_BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$WINDOWS_BUILD_DIR" -- -j1
WINE64=${WINE64:-/usr/lib/wine/wine64}
wine_prefix=$(mktemp -d)
win_includes=$(mktemp -d)
cleanup() {
  WINEPREFIX="$wine_prefix" "$(dirname "$WINE64")/wineserver" -k 2>/dev/null || true
  rm -rf "$wine_prefix" "$win_includes"
}
trap cleanup EXIT
export WINEPREFIX="$wine_prefix" WINEDEBUG=-all
# Building the prefix prints its own messages; only the tests' output counts.
timeout 300 "$WINE64" wineboot --init >/dev/null 2>&1 || true
timeout 600 "$WINE64" "$WINDOWS_BUILD_DIR/xh_windows_tests.exe"
unset WINEPREFIX WINEDEBUG

echo "== windows cross-check"
# Windows sources the test executable does not build (they need libraries
# that have no mingw build here) are checked to compile with the Win32
# headers, and the resource script to be valid.
ln -s /usr/include/nlohmann "$win_includes/nlohmann"
while IFS= read -r -d '' source; do
  grep -qF "/${source#src/core/}\"" tests/windows/CMakeLists.txt && continue
  x86_64-w64-mingw32-g++ -std=c++20 -fsyntax-only -I src/core -isystem "$win_includes" "$source"
done < <(find src -name '*_windows.cpp' -print0)
x86_64-w64-mingw32-windres -DXH_COMPANY_NAME='\"\"' -DXH_LEGAL_COPYRIGHT='\"\"' \
  src/host/windows/app.rc -O coff -o "$win_includes/app_res.o"
echo "windows sources and resources check out"

echo "== sanitizer build: core tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# clang 14 builds the core, its tests and the fuzz targets once more into
# build-fuzz/ (incremental, like build/).
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz} scripts/sanitizer-tests.sh

echo "== fuzzing (${FUZZ_SECONDS:-20} s per target)"
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz} scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
