#!/usr/bin/env bash
# make fuzz: builds the libFuzzer harnesses with clang in FUZZ_BUILD, seeds a work corpus
# per harness (small media fixtures, the text seeds in fuzz/seeds/, the kept
# regressions), runs each harness for FUZZ_S seconds and prints what each did.
# Crashers land in FUZZ_BUILD/crashes/HARNESS/, each with a minimised copy beside it.
# Exit status 1 when a harness found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_S:-60}
jobs=${JOBS:-2}
harnesses=${FUZZ_HARNESSES:-probe job options update}
rss_mb=${FUZZ_RSS_MB:-2048}
malloc_mb=${FUZZ_MALLOC_MB:-1024} # one allocation above this is reported with its stack

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
fi
targets=()
for h in $harnesses; do targets+=(--target "fuzz-$h"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"

bash tests/make-fixtures.sh "$build/fixtures"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source_dir/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
found_any=0
for h in $harnesses; do
  corpus=$build/corpus/$h
  crashes=$build/crashes/$h
  mkdir -p "$corpus" "$crashes"
  limits=()
  case $h in
    probe|job)
      # Fixtures are cut to their first 32 KiB: enough for the headers and the first
      # packets, and small enough for a decent number of runs per second.
      limits=(-max_len=32768)
      grep -v '^#' fuzz/media-seeds.txt | while read -r name; do
        [ -f "$build/fixtures/$name" ] && cp -n "$build/fixtures/$name" "$corpus/"
      done ;;
    *) [ -d "fuzz/seeds/$h" ] && cp -n fuzz/seeds/"$h"/* "$corpus/" ;;
  esac
  if [ -d "tests/fuzz-regressions/$h" ]; then cp -n tests/fuzz-regressions/"$h"/* "$corpus/" 2>/dev/null || true; fi

  log=$build/fuzz-$h.log
  before=$(find "$crashes" -maxdepth 1 -type f ! -name 'minimized-*' | wc -l)
  echo "fuzz: $h for ${seconds}s (log: $log)"
  set +e
  "$build/bin/fuzz-$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$rss_mb" -malloc_limit_mb="$malloc_mb" \
      "${limits[@]}" -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1
  status=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  after=$(find "$crashes" -maxdepth 1 -type f ! -name 'minimized-*' | wc -l)
  if [ "$status" -eq 0 ] && [ "$after" -eq "$before" ]; then
    result="nothing found"
  else
    found_any=1
    result="FOUND (exit $status): $((after - before)) new in $crashes"
    # Crashes and leaks are minimised; a timeout or an out-of-memory input is kept as it
    # is (minimising one runs it to its limit again and again).
    for file in "$crashes"/crash-* "$crashes"/leak-*; do
      [ -f "$file" ] || continue
      base=$(basename "$file")
      [ -f "$crashes/minimized-$base" ] && continue
      "$build/bin/fuzz-$h" -minimize_crash=1 -max_total_time=60 -timeout=10 \
          -exact_artifact_path="$crashes/minimized-$base" "$file" >>"$log" 2>&1 || true
    done
  fi
  summary+=("$(printf '%-8s %10s execs %8s exec/s  %s' "$h" "${execs:-?}" "${rate:-?}" "$result")")
done

echo
echo "fuzz summary (${seconds}s each):"
printf '  %s\n' "${summary[@]}"
exit "$found_any"
