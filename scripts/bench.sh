#!/usr/bin/env bash
# Builds and runs every benchmark under bench/, printing their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
for bench in build/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  QT_QPA_PLATFORM=offscreen "$bench"
done
