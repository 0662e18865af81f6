#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang) and runs each of them
# for the given number of seconds, side by side. Fails when a target finds a
# crash, a sanitizer report, a leak, a timeout or runs out of memory; the
# input that did it is left in build-fuzz/artifacts/ and named in the log.
#
# Usage: scripts/fuzz.sh [SECONDS]   (default 60 per target)
# The corpus grows in build-fuzz/corpus/<target>/ from run to run; the seeds
# are made afresh each time by fuzz/make_corpus.sh with the fixture maker.
# To rerun one input:  build-fuzz/fuzz/<target> build-fuzz/artifacts/<file>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
jobs=$(nproc 2>/dev/null || echo 2)
# An absolute path: the command line target works in a scratch folder of its own.
build="$PWD/build-fuzz"
targets=(header_reader_fuzz decode_file_fuzz decode_pool_fuzz command_line_fuzz)

CC=clang CXX=clang++ cmake -S . -B "$build" -DQUILLO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}" make_fixture

rm -rf "$build/seeds"
bash fuzz/make_corpus.sh "$build/tests/make_fixture" "$build/seeds"
mkdir -p "$build/artifacts"

# Any report ends the run. A huge allocation asked for by a damaged header
# gets a null pointer, as it would outside the sanitizer.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  # The system's Tremor's own leaks in ov_open on damaged files, where the
  # build falls back on it (see the suppressions file); our Tremor and the
  # header reader must leak nothing.
  leaks=""
  case "$t" in decode_file_fuzz|decode_pool_fuzz) leaks="suppressions=$PWD/tests/support/tremor_leaks.supp" ;; esac
  # The command line's warnings and help text would drown the fuzzer's log;
  # its own reports still reach it.
  quiet=()
  [ "$t" = command_line_fuzz ] && quiet=(-close_fd_mask=3)
  LSAN_OPTIONS="$leaks" \
  "$build/fuzz/$t" "${quiet[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      "$build/corpus/$t" "$build/seeds/$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log")
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  seeds=$(find "$build/seeds/$t" -type f | wc -l)
  echo "fuzz: $t: ${seconds}s, ${runs:-?} runs, corpus $corpus files (from $seeds seeds), status $status"
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz: $t failed; the end of $build/$t.log:" >&2
    tail -n 60 "$build/$t.log" >&2
  fi
done
exit "$failed"
