#!/usr/bin/env bash
# Builds the core tests in the sanitizer build folder (scripts/sanitizer-build.sh,
# build-fuzz/) and runs every one of them under AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer. The worker processes the
# tests start (the test executable itself, the test worker, xh-invoice-cli)
# come from the same folder, so they are instrumented too. Every process
# writes its reports into build-fuzz/sanitizer-reports/: a report fails the
# run even when it came from a child whose test did not notice (a leak at a
# worker's exit, say).
#   scripts/sanitizer-tests.sh [ctest arguments, e.g. -R Ofd]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

echo "== build ($BUILD_DIR)"
scripts/sanitizer-build.sh

reports="$PWD/$BUILD_DIR/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}
# A quarantine of freed memory smaller than the default 256 MB: tests that
# measure the process's peak memory (a bomb must not grow it) would measure
# freed blocks the sanitizer holds back instead of the program.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_string_checks=1:quarantine_size_mb=16:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

echo "== core tests under AddressSanitizer + UndefinedBehaviorSanitizer"
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@" || status=$?

# The isolation and command-line tests crash a worker on purpose with a PDF
# whose nested object streams overflow qpdf 11.3's stack (the reason workers
# exist); that overflow is the one report expected here. Its stack runs
# through libqpdf, unless the overflow hit inside the sanitizer's own
# allocator, which then cannot unwind at all ("<empty stack>").
expected_overflow() {
  grep -q "ERROR: AddressSanitizer: stack-overflow" "$1" &&
    { grep -q "libqpdf\.so" "$1" || grep -q "<empty stack>" "$1"; }
}
found=0
for report in "$reports"/*; do
  [ -e "$report" ] || continue
  expected_overflow "$report" && continue
  found=1
  echo "SANITIZER REPORT ($(basename "$report")): $(grep -m1 -E "SUMMARY|ERROR" "$report" || head -1 "$report")" >&2
  sed -n '1,40p' "$report" >&2
done
if ((found)); then
  echo "sanitizer reports above (all in $reports/)" >&2
  exit 1
fi
exit "$status"
