#!/usr/bin/env bash
# Builds the libFuzzer targets (scripts/sanitizer-build.sh, build-fuzz/),
# writes their seed corpora from the project's fixture builders, and runs
# each target for the given seconds. Any finding (crash, sanitizer report,
# leak, time-out, memory exhaustion) fails the script with one line naming
# the target, the kind and the kept input; the inputs stay in
# build-fuzz/findings/<target>/, the logs in build-fuzz/fuzz-logs/ (or
# FUZZ_LOG_DIR). The corpora grow in build-fuzz/corpus/<target>/ from run to
# run. `nice -n 19 scripts/fuzz.sh 780` is the long run.
#   scripts/fuzz.sh [seconds-per-target=20] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-20}
shift || true
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
LOG_DIR=${FUZZ_LOG_DIR:-$BUILD_DIR/fuzz-logs}
# Leaks proven to be inside libraries (see the file) are not findings.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0}
ALL_TARGETS=(qr_text pdf_images pdf_text pdf_signatures ofd ofd_parts worker_protocol operations)
if (($#)); then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi

# One input may take as long as a worker may spend on one file (60 s); the
# limit is wall time, and a shorter one reports inputs that were merely
# waiting for a processor on a busy machine.
# Largest input per target: a QR code holds little text; files and message
# streams get room for a few images or payloads.
declare -A MAX_LEN=([qr_text]=4096 [pdf_images]=262144 [pdf_text]=262144 [pdf_signatures]=262144 [ofd]=262144 [ofd_parts]=65536 [worker_protocol]=65536 [operations]=65536)
# Leak checking per input and at the end, except for the OFD rendering:
# Qt's font engines and FreeType faces, cached for the life of the process,
# are still held at exit when LeakSanitizer looks.
declare -A LEAKS=([qr_text]=1 [pdf_images]=1 [pdf_text]=1 [pdf_signatures]=1 [ofd]=0 [ofd_parts]=1 [worker_protocol]=1 [operations]=1)

build_targets=(make_fuzz_seeds)
for t in "${TARGETS[@]}"; do
  [ -n "${MAX_LEN[$t]:-}" ] || { echo "unknown fuzz target: $t (one of: ${ALL_TARGETS[*]})" >&2; exit 2; }
  build_targets+=("${t}_fuzz")
done
# FUZZ_SKIP_BUILD=1 runs the targets as built (while another build of the
# folder is going, say).
if [ "${FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  echo "== build ($BUILD_DIR)"
  scripts/sanitizer-build.sh "${build_targets[@]}"
fi

# Seeds are written again when their generator changed; into a new folder
# that then takes the old one's place, so a run already going keeps its own.
seeds="$BUILD_DIR/seeds"
if [ ! -f "$seeds/.made" ] || [ "$BUILD_DIR/fuzz/make_fuzz_seeds" -nt "$seeds/.made" ]; then
  echo "== seeds"
  rm -rf "$seeds.new"
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$BUILD_DIR/fuzz/make_fuzz_seeds" "$seeds.new"
  touch "$seeds.new/.made"
  rm -rf "$seeds"
  mv "$seeds.new" "$seeds"
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$LOG_DIR"
failed=()
summary=()
for t in "${TARGETS[@]}"; do
  echo "== fuzz $t (${SECONDS_PER_TARGET}s)"
  corpus="$BUILD_DIR/corpus/$t"
  findings="$BUILD_DIR/findings/$t"
  mkdir -p "$corpus" "$findings"
  log="$LOG_DIR/$t.log"
  if ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=${LEAKS[$t]}:abort_on_error=1} \
      "$BUILD_DIR/fuzz/${t}_fuzz" "$corpus" "$seeds/$t" -max_total_time="$SECONDS_PER_TARGET" \
      -timeout=60 -rss_limit_mb=4096 -max_len="${MAX_LEN[$t]}" -detect_leaks="${LEAKS[$t]}" \
      -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1; then
    status=ok
  else
    status=FINDING
    failed+=("$t")
    kind=$(grep -m1 -oE "ERROR: [A-Za-z]+(Sanitizer)?: .*|runtime error: .*" "$log" || echo "exited without a report")
    input=$(grep -m1 -oE "Test unit written to .*" "$log" | sed 's/^Test unit written to //' || true)
    echo "FUZZ FINDING in $t: $kind; input: ${input:-none kept}; log: $log;" \
      "replay: $BUILD_DIR/fuzz/${t}_fuzz ${input:-<input>}" >&2
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  secs=$(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | grep -oE '[0-9]+ second' | grep -oE '[0-9]+' || echo "?")
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  files=$(find "$corpus" -type f | wc -l)
  line="$t: $status, ${secs}s, $runs runs, $rate/s, ${cov:-cov: ?}, corpus $files files"
  echo "$line"
  summary+=("$line")
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $BUILD_DIR/findings/, logs in $LOG_DIR/)" >&2
  exit 1
fi
