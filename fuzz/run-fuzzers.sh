#!/usr/bin/env bash
# Runs every libFuzzer harness of a QXUF_FUZZ build for a number of seconds,
# at most JOBS at once, and prints one line per harness with its executions,
# coverage and result.
#
#   fuzz/run-fuzzers.sh BUILD_DIR SECONDS JOBS
#
# Each harness starts from its generated seeds (BUILD_DIR/fuzz/seeds/<name>)
# and the corpus of earlier runs (BUILD_DIR/corpus/<name>), where new
# entries are kept. Logs go to BUILD_DIR/fuzz-logs/<name>.log and crash
# inputs to BUILD_DIR/fuzz-findings/. Exits 1 when any harness found something.
set -euo pipefail
build="$1"
seconds="$2"
jobs="$3"
build="$(cd "$build" && pwd)"
mkdir -p "$build/corpus" "$build/fuzz-logs" "$build/fuzz-findings"

harnesses=()
for exe in "$build"/fuzz/qxuf_fuzz_*; do
  [ -x "$exe" ] && harnesses+=("$(basename "$exe")")
done
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "run-fuzzers: no harness in $build/fuzz" >&2
  exit 1
fi

run_one() {
  local build="$1" seconds="$2" exe="$3"
  local name="${exe#qxuf_fuzz_}"
  mkdir -p "$build/corpus/$name"
  # -rss_limit_mb bounds a harness's memory; -timeout flags a single input
  # that runs for more than 20 seconds as a finding.
  "$build/fuzz/$exe" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$build/fuzz-findings/$name-" \
    "$build/corpus/$name" "$build/fuzz/seeds/$name" > "$build/fuzz-logs/$name.log" 2>&1
  echo $? > "$build/fuzz-logs/$name.status"
}
export -f run_one

printf '%s\n' "${harnesses[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$build" "$seconds" {}

failed=0
printf '%-16s %12s %8s %8s %8s  %s\n' harness executions cov ft corpus result
for exe in "${harnesses[@]}"; do
  name="${exe#qxuf_fuzz_}"
  log="$build/fuzz-logs/$name.log"
  status="$(cat "$build/fuzz-logs/$name.status")"
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  cov="$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || true)"
  ft="$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || true)"
  corpus="$(echo "$last" | grep -o 'corp: [0-9]*' | grep -o '[0-9]*$' || true)"
  result=ok
  if [ "$status" != 0 ]; then
    result="FINDING (exit $status, see $log)"
    failed=1
  fi
  printf '%-16s %12s %8s %8s %8s  %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$result"
done
exit $failed
