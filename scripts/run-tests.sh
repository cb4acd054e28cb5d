#!/usr/bin/env bash
# Runs every test suite against an existing build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
echo "== core tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"

echo "== page unit tests"
(cd frontend && npx vitest run)
