#!/usr/bin/env bash
# Runs every test suite against an existing build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
echo "== layers"
./scripts/check-layers.sh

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

echo "== windows cross-check"
# Windows-only sources cannot be built here; check that they compile with
# the Win32 headers and that the resource script is valid.
win_includes=$(mktemp -d)
trap 'rm -rf "$win_includes"' EXIT
ln -s /usr/include/nlohmann "$win_includes/nlohmann"
while IFS= read -r -d '' source; do
  x86_64-w64-mingw32-g++ -std=c++20 -fsyntax-only -I src/core -isystem "$win_includes" "$source"
done < <(find src -name '*_windows.cpp' -print0)
x86_64-w64-mingw32-windres -DXH_COMPANY_NAME='\"\"' -DXH_LEGAL_COPYRIGHT='\"\"' \
  src/host/windows/app.rc -O coff -o "$win_includes/app_res.o"
echo "windows sources and resources check out"
