#!/usr/bin/env bash
# The differential matrix: every target of the catalogue (quorvex-cli --target) over
# every source that has what the target needs, against the ffmpeg program doing the same
# conversion (the same codecs, sizes, rates and container, spelled by
# matrix-reference-arguments from the target's job).
#
#   run-matrix.sh [--trimmed] QUORVEX_CLI REFERENCE_ARGUMENTS WORK_FOLDER
#
# A pair fails when
#   ours-failed   the ffmpeg program converts and quorvex-cli does not;
#   decode        our output does not decode cleanly (ffmpeg -v warning -i OUT -f null -
#                 reports errors) while the reference's does;
#   timestamps    decoding our output reports timestamps out of order (whatever the
#                 reference's do);
#   duration      our output's duration is more than DURATION_TOLERANCE_S (0.2 s) from
#                 the reference's;
#   streams       our output has other kinds of streams than the reference's.
# Pairs where both programs fail are counted apart and do not fail. Each failing pair is
# one line on standard output; the full set ends with a summary. The logs of every pair
# stay in WORK_FOLDER/pairs/TARGET-SOURCE/. Exit status 1 when a pair failed.
#
# The plain -vcodec/-acodec jobs of plain-jobs.txt (those the README shows) join the
# targets as pairs named job-NAME.
#
# --trimmed runs each target and plain job once (over a source chosen in turn among those that fit)
# and the pairs named in TRIMMED_EXTRA, which have found faults before. PARALLEL pairs
# run at once (default 2).
set -uo pipefail

trimmed=0
if [ "${1:-}" = "--trimmed" ]; then trimmed=1; shift; fi
cli=${1:?usage: run-matrix.sh [--trimmed] QUORVEX_CLI REFERENCE_ARGUMENTS WORK_FOLDER}
reference_arguments=${2:?}
work=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
PARALLEL=${PARALLEL:-2}
DURATION_TOLERANCE_S=${DURATION_TOLERANCE_S:-0.2}
TIMEOUT_S=${TIMEOUT_S:-180}
export cli reference_arguments work DURATION_TOLERANCE_S TIMEOUT_S

for tool in ffmpeg ffprobe timeout; do
  command -v "$tool" > /dev/null || { echo "run-matrix: $tool is missing" >&2; exit 1; }
done

bash "$here/make-sources.sh" "$work/sources" || { echo "run-matrix: the sources could not be made" >&2; exit 1; }

# Source name -> what it holds ("av", "v" or "a"), from ffprobe.
declare -A holds
sources=()
for file in "$work"/sources/*.*; do
  name=$(basename "$file")
  kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$file" | sort -u | tr -d '\n')
  case "$kinds" in
    audiovideo) holds[$name]=av ;;
    video) holds[$name]=v ;;
    audio) holds[$name]=a ;;
    *) continue ;;
  esac
  sources+=("$name")
done

# Targets: code and kind (the first line of the reference arguments).
mapfile -t codes < <("$cli" --list-targets | cut -f1)

pairs_file="$work/pairs.txt"
: > "$pairs_file"
fits() { # kind holds
  case "$1:$2" in
    audio:av|audio:a|video:av|video:v) return 0 ;;
    *) return 1 ;;
  esac
}
first_source=$(ls "$work/sources" | head -1)
declare -A kind_of
turn=0
for code in "${codes[@]}"; do
  kind=$("$reference_arguments" "$code" "$work/sources/$first_source" 2> /dev/null | head -1)
  [ -n "$kind" ] || kind=unknown
  kind_of[$code]=$kind
  fitting=()
  for s in "${sources[@]}"; do fits "$kind" "${holds[$s]}" && fitting+=("$s"); done
  [ ${#fitting[@]} -gt 0 ] || continue
  if [ $trimmed = 1 ]; then
    echo "$code ${fitting[$((turn % ${#fitting[@]}))]}" >> "$pairs_file"
    turn=$((turn + 1))
  else
    for s in "${fitting[@]}"; do echo "$code $s" >> "$pairs_file"; done
  fi
done
# The plain jobs: every fitting source in the full set, the first in the trimmed one.
while read -r job kind _; do
  for s in "${sources[@]}"; do
    fits "$kind" "${holds[$s]}" || continue
    echo "job-$job $s" >> "$pairs_file"
    [ $trimmed = 1 ] && break
  done
done < <(grep -v '^#' "$here/plain-jobs.txt")
if [ $trimmed = 1 ]; then
  while read -r code source; do
    [ -n "$code" ] && [ -e "$work/sources/$source" ] && echo "$code $source" >> "$pairs_file"
  done < <(grep -v "^#" "$here/trimmed-extra.txt")
  sort -u -o "$pairs_file" "$pairs_file"
fi

rm -rf "$work/pairs"
mkdir -p "$work/pairs"
xargs -P "$PARALLEL" -L 1 bash "$here/run-pair.sh" < "$pairs_file"

# The verdicts, one file per pair.
tried=0; passed=0; failed=0; both=0
declare -A causes
while read -r code source; do
  verdict_file="$work/pairs/$code-$source/verdict"
  tried=$((tried + 1))
  verdict=$(head -1 "$verdict_file" 2> /dev/null || echo "ours-failed no verdict")
  cause=${verdict%% *}
  case "$cause" in
    pass) passed=$((passed + 1)) ;;
    both-failed) both=$((both + 1)) ;;
    *)
      failed=$((failed + 1))
      causes[$cause]=$(( ${causes[$cause]:-0} + 1 ))
      echo "FAIL $code $source: $verdict"
      ;;
  esac
done < "$pairs_file"

if [ $trimmed = 0 ] || [ $failed -gt 0 ]; then
  echo "matrix: ${#sources[@]} sources x ${#codes[@]} targets, $tried pairs tried, $passed passed, $failed failed, $both failed in both programs (not counted)"
  for cause in "${!causes[@]}"; do echo "  $cause: ${causes[$cause]}"; done | sort
fi
[ $failed -eq 0 ]
