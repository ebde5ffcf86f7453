#!/usr/bin/env bash
# The differential matrix: every target of the catalogue (quorvex-cli --target) over
# every source that has what the target needs, against the ffmpeg program doing the same
# conversion (the same codecs, sizes, rates and container, spelled by
# matrix-reference-arguments from the target's job).
#
#   run-matrix.sh [--trimmed] QUORVEX_CLI REFERENCE_ARGUMENTS WORK_FOLDER [SOURCE_WRITER]
#
# A pair fails when
#   ours-failed   the ffmpeg program converts and quorvex-cli does not;
#   decode        our output does not decode cleanly (ffmpeg -v warning -i OUT -f null -
#                 reports errors) while the reference's does;
#   timestamps    decoding our output reports timestamps out of order (whatever the
#                 reference's do);
#   duration      our output's duration is more than DURATION_TOLERANCE_S (0.2 s) from
#                 the reference's;
#   streams       our output has other kinds of streams than the reference's;
#   codec         a stream's codec is not the reference's;
#   sound         the sample rate or the channels are not the reference's;
#   rate          the picture rate is more than 1 % from the reference's;
#   aspect        a target of any orientation ("turn") shows the picture at another shape
#                 than the source's (rotation included), more than 1 % apart;
#   size          a target with a fixed frame, or a plain job, has another frame size than
#                 the reference's.
# Every target that could not run (its job cannot be built, no source fits it) is listed
# with the reason ("NOT RUN CODE: why").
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
source_writer=${4:-} # matrix-source-writer: the sources the ffmpeg program cannot make
here=$(cd "$(dirname "$0")" && pwd)
PARALLEL=${PARALLEL:-2}
DURATION_TOLERANCE_S=${DURATION_TOLERANCE_S:-0.2}
TIMEOUT_S=${TIMEOUT_S:-180}
export cli reference_arguments work DURATION_TOLERANCE_S TIMEOUT_S

for tool in ffmpeg ffprobe timeout; do
  command -v "$tool" > /dev/null || { echo "run-matrix: $tool is missing" >&2; exit 1; }
done

bash "$here/make-sources.sh" "$work/sources" "$source_writer" ||
  { echo "run-matrix: the sources could not be made" >&2; exit 1; }

# Source name -> what it holds ("av", "v" or "a"), from ffprobe.
declare -A holds
sources=()
for file in "$work"/sources/*.*; do
  name=$(basename "$file")
  case "$name" in *.reference-input) continue ;; esac
  kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$file" | grep -E '^(audio|video)$' |
          sort -u | tr -d '\n')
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
not_run=() # "CODE: why" for every target the matrix could not run
for code in "${codes[@]}"; do
  kind=$("$reference_arguments" "$code" "$work/sources/$first_source" 2> "$work/why-not" | head -1)
  if [ -z "$kind" ]; then
    not_run+=("$code: its job cannot be built ($(tail -1 "$work/why-not"))")
    continue
  fi
  kind_of[$code]=$kind
  fitting=()
  for s in "${sources[@]}"; do fits "$kind" "${holds[$s]}" && fitting+=("$s"); done
  if [ ${#fitting[@]} -eq 0 ]; then
    not_run+=("$code: no source holds what a $kind target needs")
    continue
  fi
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

for line in "${not_run[@]}"; do echo "NOT RUN $line"; done
if [ $trimmed = 0 ] || [ $failed -gt 0 ]; then
  echo "matrix: ${#sources[@]} sources x ${#codes[@]} targets, $tried pairs tried, $passed passed, $failed failed, $both failed in both programs (not counted), ${#not_run[@]} targets not run"
  for cause in "${!causes[@]}"; do echo "  $cause: ${causes[$cause]}"; done | sort
fi
[ $failed -eq 0 ]
