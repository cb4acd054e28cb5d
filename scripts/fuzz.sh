#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz/,
# writes their seed corpora from the project's fixture builders, and runs
# each target for the given seconds. Fails on any finding; the crashing input
# is left in build-fuzz/findings/<target>/.
#   scripts/fuzz.sh [seconds-per-target=20]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-20}
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
TARGETS=(qr_text pdf_images ofd worker_protocol operations)

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "== installing clang and libFuzzer"
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
echo "== build ($BUILD_DIR)"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXH_BUILD_FUZZ=ON \
    -DXH_BUILD_HOST=OFF -DXH_BUILD_TESTS=OFF -DXH_BUILD_BENCH=OFF >/dev/null
fi
build_targets=(make_fuzz_seeds)
for t in "${TARGETS[@]}"; do build_targets+=("${t}_fuzz"); done
cmake --build "$BUILD_DIR" -j2 --target "${build_targets[@]}"

echo "== seeds"
rm -rf "$BUILD_DIR/seeds"
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$BUILD_DIR/fuzz/make_fuzz_seeds" "$BUILD_DIR/seeds"

export QT_QPA_PLATFORM=offscreen
# Qt and fontconfig keep caches for the life of the process; leaks are not
# what these targets look for.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
summary=()
for t in "${TARGETS[@]}"; do
  echo "== fuzz $t (${SECONDS_PER_TARGET}s)"
  corpus="$BUILD_DIR/corpus/$t"
  findings="$BUILD_DIR/findings/$t"
  mkdir -p "$corpus" "$findings"
  log="$BUILD_DIR/findings/$t.log"
  if "$BUILD_DIR/fuzz/${t}_fuzz" "$corpus" "$BUILD_DIR/seeds/$t" -max_total_time="$SECONDS_PER_TARGET" \
      -timeout=10 -rss_limit_mb=4096 -max_len=262144 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"$log" 2>&1; then
    status=ok
  else
    status=FINDING
    failed+=("$t")
    grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$log" | head -5 || true
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || echo "cov: ?")
  line="$t: $status, $runs runs, $rate/s, $cov"
  echo "$line"
  summary+=("$line")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (inputs and logs under $BUILD_DIR/findings/)" >&2
  exit 1
fi
