#!/usr/bin/env bash
# Runs every libFuzzer harness of a QXUF_FUZZ build for a number of seconds,
# at most JOBS at once, and prints one line per harness with its executions,
# coverage and result.
#
#   fuzz/run-fuzzers.sh BUILD_DIR SECONDS JOBS
#   fuzz/run-fuzzers.sh --check-rows BUILD_DIR
#
# The second form only checks that every harness of BUILD_DIR/fuzz has its
# row in the table of input lengths (CTest runs it as fuzz_max_len_rows).
#
# Each harness's inputs are at most its row of the table below long. Each
# harness starts from its generated seeds (BUILD_DIR/fuzz/seeds/<name>)
# and the corpus of earlier runs (BUILD_DIR/corpus/<name>), where new
# entries are kept. Logs go to BUILD_DIR/fuzz-logs/<name>.log and crash
# inputs to BUILD_DIR/fuzz-findings/. Exits 1 when any harness found something.
set -euo pipefail
check_only=0
if [ "${1:-}" = --check-rows ]; then
  check_only=1
  shift
fi
build="$1"
build="$(cd "$build" && pwd)"

# The longest input libFuzzer makes for each harness (-max_len): long enough
# to pass the largest limit the harness's parser has, with the harness's
# control bytes in front (without it libFuzzer stays at the size of the
# longest seed, 4096 bytes for most). Every harness needs a row: the run
# fails before it starts when one has none, so a new harness gets its row.
max_lengths='
base64             90000  a decode that fills the u16 output room (65535 bytes)
binfile            70000  a section file of 64 sections, sections past 8191 bytes
click_time         12000  a packed URL past its 8192 bytes
digest_binfile     70000  a data area past the 65536 bytes the harness reads
dns_channel        70000  datagrams past 4096 bytes from the server and from others
dns_response        5000  a datagram past 4096 bytes
extra_header       16384  a plain text past 4096 bytes, values percent-encoded
hex                12000  a text of pairs past the 5000-byte capacity
host                4000  a host past 255 bytes, a text past 2318
http_response      40000  four answers, each header, body, chunk and trailers past 8191 bytes
ip                  1024  texts past the 63-byte address forms
marzel_folder       4096  names, a meta file and special-key values past their 31 bytes read back
marzel_host         8192  hosts past 255 bytes, URLs past 2317
marzel_insert      40000  inserted records and values past 2318 and 16384 bytes
marzel_json         5000  a record past 2318 bytes
marzel_ptn         70000  values past 16384 bytes in a section of several records
match_list         16384  a list text whose export passes the 6000-byte capacity
newdomain_json      5000  a record past 2318 bytes
option_set          8192  option values past the 4096-byte extra header and the 2049-byte cipher lists
ordered_list       16384  runs of records of up to 255 bytes
path                8192  a path past 2048 bytes, its room past 4096
proxy_challenge     2048  a challenge past its 511 bytes
proxy_reply        40000  four answers of the proxy, each past 8191 bytes
ptn_cache          70000  a full pattern and a delta, delta lines past 4096 bytes, URLs past 2317
ptn_file           70000  delta lines past 4096 bytes, keys past 8192, sections of up to 65535
ptn_import         20000  tagged keys past 8192 bytes, lines past 8191
ptn_reader        140000  an ASN list past 65534 numbers
punycode            1024  labels past 63 bytes, code points past the UTF-8 reader capacity
purge_command       8192  a URL past the 2317 bytes a purge command may carry, as Base64
queue              16384  records past 7224 bytes, pushes past the 255 soft limit
ratedb_load      1114112  a compiled expression past 1 MiB
raw_request         8192  request lines and Host values past the 2318 bytes of a URL
regexp_code      1114112  a compiled expression past 1 MiB
resolv_conf        70000  a file past the 64 KiB the reader takes
rs_answer           8192  bodies and answer texts past the 2573-byte answer buffer
rule_file          16384  lines past 10240 bytes
sectfile          140000  sections past 65536 bytes
socks_reply         1024  replies with a bound host of 255 bytes
text_reader        20000  lines past the 8191-byte buffer
tls_pem            16384  cipher lists past 2048 bytes, PEM text of several certificates
url_kvelp           8192  a URL past 2318 bytes
url_raw             8192  a URL past 2318 bytes
url_record          8192  a URL past 2318 bytes, a path past 2048
url_relative        8192  a base and reference past 2318 bytes
urlcache_file     140000  a whole cache file of 100 KiB of hash memory
utf                16384  texts past the 4000-byte output
working_folder     20000  a folder path past its 4095 bytes in UTF-8, as UTF-16
zip_reader         70000  an archive whose entry passes the 65536-byte inflate window
'
max_len_of() {
  awk -v name="$1" '$1 == name { print $2; found = 1 } END { exit !found }' <<< "$max_lengths"
}

harnesses=()
for exe in "$build"/fuzz/qxuf_fuzz_*; do
  [ -f "$exe" ] && [ -x "$exe" ] && harnesses+=("$(basename "$exe")")
done
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "run-fuzzers: no harness in $build/fuzz" >&2
  exit 1
fi
missing=0
for exe in "${harnesses[@]}"; do
  if ! max_len_of "${exe#qxuf_fuzz_}" > /dev/null; then
    echo "run-fuzzers: ${exe#qxuf_fuzz_} has no row in the table of input lengths (max_lengths)" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1
[ "$check_only" = 0 ] || exit 0
seconds="$2"
jobs="$3"
mkdir -p "$build/corpus" "$build/fuzz-logs" "$build/fuzz-findings"
export max_lengths
export -f max_len_of

run_one() {
  local build="$1" seconds="$2" exe="$3"
  local name="${exe#qxuf_fuzz_}"
  mkdir -p "$build/corpus/$name"
  # -rss_limit_mb bounds a harness's memory; -timeout flags a single input
  # that runs for more than 20 seconds as a finding.
  "$build/fuzz/$exe" -max_total_time="$seconds" -max_len="$(max_len_of "$name")" -print_final_stats=1 \
    -rss_limit_mb=2048 -timeout=20 \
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
