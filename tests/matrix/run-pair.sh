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

fit=
# A source the ffmpeg program reads wrongly on its own says how it is to be read.
read -r -a reference_input < <(cat "$src.reference-input" 2> /dev/null || true)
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
  [ ${#reference[@]} -ge 3 ] ||
    verdict "ours-failed the target's job could not be built (exit $status): $(tail -1 "$dir/reference-arguments.log")"
  extension=${reference[1]}
  fit=${reference[2]}
  arguments=("${reference[@]:3}")
  timeout "$TIMEOUT_S" "$cli" --target "$code" -o "$dir/ours" --quiet "$src" > "$dir/ours.log" 2>&1
  ours_status=$?
fi
printf '%s\n' "ffmpeg ${reference_input[*]} -i $source ${arguments[*]} out$extension" > "$dir/reference-command"
ours=$(find "$dir/ours" -type f | head -1)
[ -n "$ours" ] && [ -s "$ours" ] || ours_status=1
timeout "$TIMEOUT_S" ffmpeg -nostdin -y -v error "${reference_input[@]}" -i "$src" "${arguments[@]}" "$dir/ref/out$extension" \
  > "$dir/ref.log" 2>&1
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
# The picture and sound streams (subtitles follow rules of their own: kept where the
# container holds them, which the ffmpeg program does not do).
kinds() { ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$1" 2> /dev/null | grep -E '^(audio|video)$' |
          sort | tr '\n' ' '; }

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
# What the target promises, against the ffmpeg program's output of the same job: the
# codecs, the sound's rate and channels, the picture's rate; and the picture's shape: a
# target of any orientation keeps the source's displayed aspect (turned, within 1 %), one
# with a fixed frame (and a plain job) has the frame size the ffmpeg program gives.
entry() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1" 2> /dev/null | head -1; }
ratio() { awk -v r="$1" 'BEGIN { n = split(r, p, "[:/]"); print (n == 2 ? (p[2] != 0 ? p[1] / p[2] : 1) : r + 0) }'; }
apart() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = (b != 0 ? a / b - 1 : 1); if (d < 0) d = -d; exit !(d > t) }'; }
for stream in v:0 a:0; do
  [ "$(entry "$ours" "$stream" codec_name)" = "$(entry "$ref" "$stream" codec_name)" ] ||
    verdict "codec $stream ours: $(entry "$ours" "$stream" codec_name), ffmpeg: $(entry "$ref" "$stream" codec_name)"
done
for field in sample_rate channels; do
  [ "$(entry "$ours" a:0 "$field")" = "$(entry "$ref" a:0 "$field")" ] ||
    verdict "sound $field ours: $(entry "$ours" a:0 "$field"), ffmpeg: $(entry "$ref" a:0 "$field")"
done
if [ -n "$(entry "$ours" v:0 codec_name)" ]; then
  # The rate asked for ("-r", a disc's norm), else the source's (a still cover picture is
  # shown at 25 a second); either it or the reference's will do (containers that count in
  # milliseconds round differently).
  ours_rate=$(ratio "$(entry "$ours" v:0 avg_frame_rate)")
  ref_rate=$(ratio "$(entry "$ref" v:0 avg_frame_rate)")
  asked_rate=$(ratio "$(entry "$src" v:0 avg_frame_rate)")
  [ "$(entry "$src" v:0 avg_frame_rate)" != 0/0 ] || asked_rate=25
  for ((i = 0; i + 1 < ${#arguments[@]}; i++)); do
    case "${arguments[$i]}:${arguments[$((i + 1))]}" in
      -r:*) asked_rate=$(ratio "${arguments[$((i + 1))]}") ;;
      -target:pal-*) asked_rate=25 ;;
      -target:ntsc-*) asked_rate=$(ratio 30000/1001) ;;
    esac
  done
  ! apart "$ours_rate" "$ref_rate" 0.01 || ! apart "$ours_rate" "$asked_rate" 0.01 ||
    verdict "rate ours: $ours_rate fps, ffmpeg: $ref_rate fps, asked: $asked_rate fps"
  ours_size=$(entry "$ours" v:0 width,height)
  if [ "$fit" = turn ]; then
    read -r sw sh < <(entry "$src" v:0 width,height | tr , ' ')
    src_pixel=$(ratio "$(entry "$src" v:0 sample_aspect_ratio)")
    turned=$(ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 "$src" | grep -c '90' || true)
    src_shown=$(awk -v w="$sw" -v h="$sh" -v p="$src_pixel" -v t="$turned" 'BEGIN { a = w * p / h; print (t > 0 ? 1 / a : a) }')
    read -r ow oh < <(echo "$ours_size" | tr , ' ')
    ours_shown=$(awk -v w="$ow" -v h="$oh" -v p="$(ratio "$(entry "$ours" v:0 sample_aspect_ratio)")" 'BEGIN { print w * p / h }')
    ! apart "$ours_shown" "$src_shown" 0.01 ||
      verdict "aspect ours: ${ours_size/,/x} shown $ours_shown:1, the source shown $src_shown:1"
  elif [ "$ours_size" != "$(entry "$ref" v:0 width,height)" ]; then
    verdict "size ours: ${ours_size/,/x}, ffmpeg: $(entry "$ref" v:0 width,height | tr , x)"
  fi
fi
verdict "pass"
