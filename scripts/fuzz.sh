#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset `fuzz`, in build/fuzz) and runs each one for a
# fixed time, starting from its seed corpus in fuzz/corpus/<name>/ and its dictionary
# fuzz/<name>.dict when there is one. Any crash, leak, hang or broken property fails the run; the
# input that caused it is kept in artifacts/fuzz/<name>/ and the report in artifacts/fuzz/<name>.log.
#
#   scripts/fuzz.sh                 every target, KV_FUZZ_SECONDS (default 15) each
#   scripts/fuzz.sh 60 frames url_parts
#
# Two targets run at a time (CI has two cores). Without clang the step is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${KV_FUZZ_SECONDS:-15}"
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi

if ! command -v clang++ >/dev/null 2>&1; then
  echo "== fuzzing skipped: clang++ not found"
  exit 0
fi

echo "== fuzz build (build/fuzz)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${KV_JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    names+=("${name#fuzz_}")
  done
fi

out=artifacts/fuzz
mkdir -p "$out"

# Runs one target; its outcome line goes to $out/<name>.result.
run_one() {
  local name="$1" binary="build/fuzz/fuzz/fuzz_$1"
  local work="build/fuzz/corpus/$name" log="$out/$name.log"
  local -a args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$out/$name/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  local -a corpora=("$work")
  [ -d "fuzz/corpus/$name" ] && corpora+=("fuzz/corpus/$name")
  mkdir -p "$work" "$out/$name"
  if [ ! -x "$binary" ]; then
    echo "fuzz_$name: FAILED (not built)" > "$out/$name.result"
    return
  fi
  if "$binary" "${args[@]}" "${corpora[@]}" > "$log" 2>&1; then
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    echo "fuzz_$name: ok (${runs:-?} inputs in ${seconds} s)" > "$out/$name.result"
  else
    echo "fuzz_$name: FAILED (report: $log, input: $out/$name/)" > "$out/$name.result"
  fi
}

echo "== fuzzing: ${#names[@]} targets, ${seconds} s each"
running=0
for name in "${names[@]}"; do
  rm -f "$out/$name.result"
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge 2 ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for name in "${names[@]}"; do
  result="$(cat "$out/$name.result" 2>/dev/null || echo "fuzz_$name: FAILED (no result)")"
  echo "$result"
  if [[ "$result" == *FAILED* ]]; then
    status=1
    # What broke and where: the report's headline, the frames of our code, the saved input.
    grep -E 'property broken|ERROR: |SUMMARY: |runtime error|Test unit written|^Base64: |^\s+#[0-9]+ ' "$out/$name.log" 2>/dev/null |
      grep -v -E 'fuzzer::| in main \(|__sanitizer|libc\.so|libc-start|libc_start|_start |pthread_kill|raise\.c|abort\.c|kv::fuzz::fail' |
      head -n 30 | sed 's/^/    /' || true
  fi
done
exit $status
