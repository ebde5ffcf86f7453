#!/usr/bin/env bash
# make test-tsan: every test of the programs built with ThreadSanitizer (the component's,
# the load tests and the engine's: all that start job threads or conversion processes),
# found by asking each program for its tests; none found is an error.
set -euo pipefail
build=$1
jobs=${2:-2}
suites=()
for program in component_tests load_tests engine_tests; do
  while IFS= read -r line; do
    case $line in
      " "*|"") ;;
      *) suites+=("${line%.}") ;;
    esac
  done < <("$build/bin/$program" --gtest_list_tests)
done
pattern=$(printf '%s\\.|' "${suites[@]}")
exec ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" -R "^(make_fixtures|${pattern%|})"
