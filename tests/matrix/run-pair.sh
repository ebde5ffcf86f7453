#!/usr/bin/env bash
# One pair of the matrix: run-pair.sh TARGET SOURCE (the environment of run-matrix.sh).
# Converts the source with quorvex-cli --target and with the ffmpeg program, compares,
# and writes the verdict ("pass ...", "both-failed ...", or the cause of the failure and
# what was seen) to WORK/pairs/TARGET-SOURCE/verdict.
set -uo pipefail
code=$1
source=$2
src="$work/sources/$source"
dir="$work/pairs/$code-$source"
mkdir -p "$dir/ours" "$dir/ref"
verdict() { echo "$*" > "$dir/verdict"; exit 0; }

if [[ $code == job-* ]]; then
  # A plain job: the same options for both programs.
  read -r _ _ extension job_options < <(grep "^${code#job-} " "$(dirname "$0")/plain-jobs.txt")
  read -r -a arguments <<< "$job_options"
  timeout "$TIMEOUT_S" "$cli" -i "$src" "${arguments[@]}" "$dir/ours/out$extension" > "$dir/ours.log" 2>&1
  ours_status=$?
else
  "$reference_arguments" "$code" "$src" > "$dir/reference-arguments" 2> "$dir/reference-arguments.log"
  status=$?
  mapfile -t reference < "$dir/reference-arguments"
  [ ${#reference[@]} -ge 2 ] ||
    verdict "ours-failed the target's job could not be built (exit $status): $(tail -1 "$dir/reference-arguments.log")"
  extension=${reference[1]}
  arguments=("${reference[@]:2}")
  timeout "$TIMEOUT_S" "$cli" --target "$code" -o "$dir/ours" --quiet "$src" > "$dir/ours.log" 2>&1
  ours_status=$?
fi
printf '%s\n' "ffmpeg -i $source ${arguments[*]} out$extension" > "$dir/reference-command"
ours=$(find "$dir/ours" -type f | head -1)
[ -n "$ours" ] && [ -s "$ours" ] || ours_status=1
timeout "$TIMEOUT_S" ffmpeg -nostdin -y -v error -i "$src" "${arguments[@]}" "$dir/ref/out$extension" > "$dir/ref.log" 2>&1
ref_status=$?
ref="$dir/ref/out$extension"

last_line() { grep -v '^\s*$' "$1" | grep -v -e ' -> ' -e 'completed, ' | tail -1 | cut -c1-200; }

# Lines of a full decode that say something is wrong with the file.
trouble() { # file log
  ffmpeg -nostdin -v warning -i "$1" -f null - 2>&1 |
    grep -E 'rror|onoton|out of order|nvalid|orrupt|oncealing|issing|verread|amaged|non-existing|no frame' > "$2"
  wc -l < "$2"
}
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2> /dev/null; }
kinds() { ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$1" 2> /dev/null | sort | tr '\n' ' '; }

if [ $ours_status -ne 0 ] && [ $ref_status -ne 0 ]; then
  verdict "both-failed ours: $(last_line "$dir/ours.log") | ffmpeg: $(last_line "$dir/ref.log")"
fi
if [ $ours_status -ne 0 ]; then
  verdict "ours-failed $(last_line "$dir/ours.log")"
fi
ours_trouble=$(trouble "$ours" "$dir/ours-decode.log")
if [ $ref_status -ne 0 ]; then
  [ "$ours_trouble" -eq 0 ] || verdict "decode $ours_trouble lines, first: $(head -1 "$dir/ours-decode.log" | cut -c1-160) (the ffmpeg program fails here)"
  verdict "pass (the ffmpeg program fails here: $(last_line "$dir/ref.log"))"
fi
# Timestamps out of order in our output fail the pair even where the reference's are too.
if grep -q -E 'onoton|out of order' "$dir/ours-decode.log"; then
  verdict "timestamps $(grep -E 'onoton|out of order' "$dir/ours-decode.log" | head -1 | cut -c1-160)"
fi
ref_trouble=$(trouble "$ref" "$dir/ref-decode.log")
if [ "$ours_trouble" -gt 0 ] && [ "$ref_trouble" -eq 0 ]; then
  verdict "decode $ours_trouble lines, first: $(head -1 "$dir/ours-decode.log" | cut -c1-160)"
fi
ours_kinds=$(kinds "$ours")
ref_kinds=$(kinds "$ref")
[ "$ours_kinds" = "$ref_kinds" ] || verdict "streams ours: $ours_kinds, ffmpeg: $ref_kinds"
ours_duration=$(duration "$ours")
ref_duration=$(duration "$ref")
if [[ "$ours_duration" =~ ^[0-9.]+$ && "$ref_duration" =~ ^[0-9.]+$ ]]; then
  if awk -v a="$ours_duration" -v b="$ref_duration" -v t="$DURATION_TOLERANCE_S" \
       'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d > t) }'; then
    verdict "duration ours ${ours_duration} s, ffmpeg ${ref_duration} s"
  fi
fi
verdict "pass"
