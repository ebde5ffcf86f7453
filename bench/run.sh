#!/usr/bin/env bash
# make bench: quorvex-cli against the ffmpeg program on the same jobs.
#
#   bash bench/run.sh [BUILD_DIR]        (make bench)
#   QUICK=1 bash bench/run.sh            one run per program on short inputs: a smoke check
#   RUNS=N  bash bench/run.sh            N runs per program and job (default 5)
#   JOBS="remux audio-mp3" bash ...      only the named jobs (scale-* jobs included);
#                                        "batch" names the batch section, "short"
#                                        the short-files section, "app" the
#                                        application row, "list" the list section
#   INSTRUCTIONS=1 bash bench/run.sh     one run per program under callgrind on the short
#                                        inputs: instruction counts, which the load of a
#                                        shared machine does not disturb
#
# Inputs are made once with the ffmpeg program into BUILD/bench/inputs (inputs-quick for
# QUICK=1) and reused. Every job runs both programs single-threaded (decoding, filtering,
# encoding; the threads job excepted), alternating which goes first, and each run is measured by bench-measure (wall
# time, user + system CPU time, peak resident memory of the program alone). The table and
# BUILD/bench/results.csv (results-quick.csv) give the medians; BUILD/bench/runs.csv keeps
# every run. The outputs of the last run of both programs are compared with ffprobe, so that
# a job whose settings differ between the two programs shows up instead of passing quietly.
#
# The batch section runs quorvex-cli --batch on its own: 8 inputs of 10 s (2 s with QUICK=1)
# converted with 1 and with 2 tasks at a time (throughput), 2 and 8 files at 2 at a time
# (peak memory), and 8 files with progress events every 100 ms on the main thread against
# none at all (CPU cost of the events); and 8 files at 2 at a time with the tasks on threads
# of quorvex-cli (--in-process) against the default, a conversion process per task (the
# cost of isolation: CPU, throughput, and peak memory per process and in total). Its runs
# go to BUILD/bench/batch-runs.csv.
# The play job plays the 720p input to its end with `quorvex-cli --play` against `ffplay
# -autoexit` in a window of the same size, on the X display (a private Xvfb when there is
# none) with SDL's dummy audio driver, which takes samples at the device's rate.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd)
cli=$build/bin/quorvex-cli
meter=$build/bin/bench-measure
peer=${PEER:-ffmpeg}

for tool in "$cli" "$meter"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing; run make build first" >&2; exit 1; }
done
for tool in "$peer" ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed (make deps)" >&2; exit 1; }
done

quick=${QUICK:-0}
instructions=${INSTRUCTIONS:-0}
if [ "$instructions" = 1 ]; then
  command -v valgrind >/dev/null || { echo "bench: INSTRUCTIONS=1 needs valgrind (apt-get install valgrind)" >&2; exit 1; }
  quick=1
fi
if [ "$quick" = 1 ]; then
  runs=${RUNS:-1}
  suffix=-quick
  # input lengths in seconds: remux, audio, video, disc, scale (three)
  len_remux=6 len_audio=30 len_video=2 len_disc=2 len_scale=(1 2 4) len_batch=2
else
  runs=${RUNS:-5}
  suffix=
  len_remux=60 len_audio=300 len_video=20 len_disc=20 len_scale=(10 20 40) len_batch=10
fi

out=$build/bench
inputs=$out/inputs$suffix
work=$out/work$suffix
mkdir -p "$inputs" "$work"

# ---- inputs ---------------------------------------------------------------------------
# Synthetic pictures and sound at realistic bit rates (H.264 about 2.5 Mbit/s at 720p and
# 5 Mbit/s at 1080p); made with all cores, since their making is not measured.

# make_input FILE COMMAND...: runs the command to FILE.tmp.EXT and renames it when it worked.
make_input() {
  local file=$1; shift
  [ -s "$file" ] && return 0
  local tmp="${file%.*}.tmp.${file##*.}"
  echo "bench: making $(basename "$file")"
  "$@" "$tmp" || { rm -f "$tmp"; echo "bench: could not make $file" >&2; exit 1; }
  mv "$tmp" "$file"
}

peer_gen=("$peer" -nostdin -hide_banner -loglevel error -y)
h264_aac() { # SIZE SECONDS OUTPUT
  "${peer_gen[@]}" -f lavfi -i "testsrc2=size=$1:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:beep_factor=4" \
    -t "$2" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ac 2 "$3"
}
wav() { # SECONDS OUTPUT
  "${peer_gen[@]}" -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:amplitude=0.15:seed=7" \
    -f lavfi -i "sine=frequency=330:sample_rate=48000" \
    -filter_complex "[0][1]amerge=inputs=2,volume=0.8" -t "$1" -c:a pcm_s16le "$2"
}

in_remux=$inputs/h264-aac-720p-${len_remux}s.mkv
in_audio=$inputs/pcm-48k-stereo-${len_audio}s.wav
in_video=$inputs/h264-aac-1080p-${len_video}s.mp4
in_disc=$inputs/h264-aac-720p-${len_disc}s.mp4
make_input "$in_remux" h264_aac 1280x720 "$len_remux"
make_input "$in_audio" wav "$len_audio"
make_input "$in_video" h264_aac 1920x1080 "$len_video"
make_input "$in_disc" h264_aac 1280x720 "$len_disc"
in_scale=()
for s in "${len_scale[@]}"; do
  f=$inputs/h264-aac-1080p-${s}s.mp4
  make_input "$f" h264_aac 1920x1080 "$s"
  in_scale+=("$f")
done

# ---- jobs -----------------------------------------------------------------------------
# One row per job: name, group, runs as a multiple of RUNS, input, output extension, then the
# output options, the same for both programs. The remux job takes a tenth of a second, mostly
# program start-up, so it gets more runs for a steady median. Jobs of one group run in turn
# within each round, so that a change in what else the machine is doing between rounds
# reaches all of them alike: the scale row compares its lengths with each other. The ffmpeg program also gets -threads 1 for each decoder and encoder and one
# thread for its filter graphs; quorvex-cli's codecs run on one thread by default.
dx50=(-vcodec mpeg4 -vtag DX50 -s 1280x720 -acodec libmp3lame -ab 128000)
job_names=() job_groups=() job_runs=() job_inputs=() job_exts=() job_options=()
add_job() { # NAME GROUP RUNS_FACTOR INPUT EXT OPTIONS...
  job_names+=("$1"); job_groups+=("$2"); job_runs+=($(($3 * runs))); job_inputs+=("$4"); job_exts+=("$5")
  shift 5
  job_options+=("$(printf '%q ' "$@")")
}
add_job remux remux 3 "$in_remux" mp4 -vcodec copy -acodec copy
add_job audio-mp3 audio-mp3 1 "$in_audio" mp3 -acodec libmp3lame -ab 128000
add_job audio-aac audio-aac 1 "$in_audio" m4a -acodec aac -ab 128000
# The scale row is the DX50 video job on the three input lengths; the middle one is the
# video job's own input, so its runs serve both.
for i in 0 1 2; do
  if [ "${in_scale[$i]}" = "$in_video" ]; then
    add_job video-dx50 scale 1 "$in_video" avi "${dx50[@]}"
  else
    add_job "scale-${len_scale[$i]}s" scale 1 "${in_scale[$i]}" avi "${dx50[@]}"
  fi
done
add_job video-x264 video-x264 1 "$in_video" mp4 -vcodec libx264 -vpre ultrafast -acodec aac -ab 128000
add_job disc-pal-dvd disc-pal-dvd 1 "$in_disc" mpg -target pal-dvd
# The threads row: the x264 job as one task of a batch, alone on the machine, whose codecs
# then take the spare cores, against the ffmpeg program with its default threading. The
# target is wall time.
add_job threads threads 1 "$in_video" mp4 -vcodec libx264 -vpre ultrafast -acodec aac -ab 128000
# Playing (not under callgrind, which cannot keep up with real time): no output file; the
# commands are made below.
[ "$instructions" = 1 ] || add_job play play 1 "$in_disc" none

# What the ffmpeg program needs for the same settings, where its spelling differs.
# quorvex-cli's "-vpre ultrafast" is the classic libx264-ultrafast preset file, applied over
# libx264's default preset; it is not libx264's own ultrafast preset (that one also turns
# off adaptive quantisation, 4x4 intra partitions and the lookahead, and changes the
# quantiser range). ffmpeg gets the same libx264 parameters spelled its way; the rate
# control is libx264's own default for both (constant quality 23).
x264_ultrafast_file="cabac=0:ref=1:no-deblock=1:partitions=none:me=dia:subme=0:me-range=16"
x264_ultrafast_file+=":trellis=0:8x8dct=0:mixed-refs=0:fast-pskip=1:bframes=0:weightp=0"
x264_ultrafast_file+=":keyint=250:min-keyint=25:scenecut=0:mbtree=0:qcomp=0.6:qpstep=4"
peer_options() { # JOB -> extra output options for ffmpeg, after the shared ones
  case $1 in
    video-x264|threads)
      echo "-qmin 10 -qmax 51 -i_qfactor 0.71 -x264-params $x264_ultrafast_file" ;;
  esac
}
# Options given to quorvex-cli only (ffmpeg gets its own spelling above).
ours_only() { # OPTION -> 0 when quorvex-cli only
  case $1 in -vpre) return 0 ;; esac
  return 1
}

selected() {
  [ -z "${JOBS:-}" ] && return 0
  local j
  for j in $JOBS; do [ "$j" = "$1" ] && return 0; done
  return 1
}

# ---- runs -----------------------------------------------------------------------------
[ "$instructions" = 1 ] && { suffix=-instructions; runs=1; }
runs_csv=$out/runs$suffix.csv
echo "job,program,run,wall_s,user_s,sys_s,peak_kib,exit_status,input_s,instructions" > "$runs_csv"
jobs_csv=$out/jobs$suffix.csv
echo "job,input_s,ours_command,peer_command" > "$jobs_csv"

input_seconds() {
  ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1" | awk '{printf "%.3f", $1}'
}

# measure JOB PROGRAM RUN INPUT_S COMMAND...
measure() {
  local job=$1 program=$2 run=$3 input_s=$4; shift 4
  local result=$work/$job.$program.result log=$work/$job.$program.log
  local counter=() count=
  if [ "$instructions" = 1 ]; then
    counter=(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$log.callgrind")
  fi
  "$meter" "$result" "$log" "${counter[@]}" "$@" || { echo "bench: could not measure $job ($program)" >&2; exit 1; }
  local wall user sys peak status
  read -r wall user sys peak status < "$result"
  if [ "$instructions" = 1 ]; then
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log.callgrind")
  fi
  echo "$job,$program,$run,$wall,$user,$sys,$peak,$status,$input_s,$count" >> "$runs_csv"
  if [ "$status" != 0 ]; then
    echo "bench: $job: $program failed (exit $status); its log: $log" >&2
    tail -n 3 "$log" | sed 's/^/    /' >&2
  fi
  return 0
}

compare_txt=$work/compare.txt
: > "$compare_txt"

# The play job needs ffplay and an X display: the current one, or a private Xvfb for the
# whole run (the server's own work is counted for neither program).
player=${PLAYER:-ffplay}
xvfb_pid=
if selected play; then
  command -v "$player" >/dev/null || { echo "bench: $player is not installed (make deps)" >&2; exit 1; }
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    for ((n = 90; n < 190; n++)); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  fi
fi

# The two commands of each job, quoted for eval.
ours_cmds=() peer_cmds=() input_lengths=()
for j in "${!job_names[@]}"; do
  job=${job_names[$j]}
  input=${job_inputs[$j]}
  eval "options=(${job_options[$j]})"
  peer_opts=()
  for ((k = 0; k < ${#options[@]}; k++)); do
    if ours_only "${options[$k]}"; then k=$((k + 1)); continue; fi
    peer_opts+=("${options[$k]}")
  done
  # shellcheck disable=SC2207
  peer_opts+=($(peer_options "$job"))
  ours=("$cli" -i "$input" "${options[@]}" "$work/$job.ours.${job_exts[$j]}")
  theirs=("$peer" -nostdin -hide_banner -y -filter_threads 1 -filter_complex_threads 1
          -threads 1 -i "$input" -threads 1 "${peer_opts[@]}" "$work/$job.peer.${job_exts[$j]}")
  if [ "$job" = threads ]; then
    # The batch names its output after the input: the input is linked under the name that
    # puts the output where the job's output belongs.
    mkdir -p "$work/threads-source"
    ln -f "$input" "$work/threads-source/$job.ours.mp4" 2>/dev/null || cp "$input" "$work/threads-source/$job.ours.mp4"
    ours=("$cli" --batch -j 1 --quiet -o "$work" --ext "${job_exts[$j]}" "${options[@]}" "$work/threads-source/$job.ours.mp4")
    theirs=("$peer" -nostdin -hide_banner -y -i "$input" "${peer_opts[@]}" "$work/$job.peer.${job_exts[$j]}")
  fi
  if [ "$job" = play ]; then
    size=($(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$input" | tr x ' '))
    ours=(env SDL_AUDIODRIVER=dummy "$cli" --play "$input")
    theirs=(env SDL_AUDIODRIVER=dummy "$player" -hide_banner -autoexit -x "${size[0]}" -y "${size[1]}" "$input")
  fi
  ours_cmds+=("$(printf '%q ' "${ours[@]}")")
  peer_cmds+=("$(printf '%q ' "${theirs[@]}")")
  input_lengths+=("$(input_seconds "$input")")
  echo "$job,${input_lengths[$j]},\"${ours[*]}\",\"${theirs[*]}\"" >> "$jobs_csv"
done

# run_pair J RUN: one run of each program on job J, the order alternating with the run.
run_pair() {
  local j=$1 run=$2 job=${job_names[$1]}
  local ours theirs
  eval "ours=(${ours_cmds[$j]})"
  eval "theirs=(${peer_cmds[$j]})"
  rm -f "$work/$job.ours.${job_exts[$j]}" "$work/$job.peer.${job_exts[$j]}"
  if ((run % 2)); then
    measure "$job" ours "$run" "${input_lengths[$j]}" "${ours[@]}"
    measure "$job" peer "$run" "${input_lengths[$j]}" "${theirs[@]}"
  else
    measure "$job" peer "$run" "${input_lengths[$j]}" "${theirs[@]}"
    measure "$job" ours "$run" "${input_lengths[$j]}" "${ours[@]}"
  fi
}

[ "$instructions" = 1 ] && for j in "${!job_runs[@]}"; do job_runs[j]=1; done
echo "bench: $runs run(s) per program and job (remux: ${job_runs[0]}); load average now $(cut -d' ' -f1-3 /proc/loadavg)"
done_groups=" "
for g in "${job_groups[@]}"; do
  [[ $done_groups == *" $g "* ]] && continue
  done_groups+="$g "
  members=()
  most=0
  for j in "${!job_names[@]}"; do
    [ "${job_groups[$j]}" = "$g" ] && selected "${job_names[$j]}" || continue
    members+=("$j")
    cat "${job_inputs[$j]}" > /dev/null # into the page cache before the first run
    ((job_runs[j] > most)) && most=${job_runs[j]}
  done
  ((${#members[@]})) || continue
  printf 'bench: %-14s' "$g"
  for ((run = 1; run <= most; run++)); do
    for j in "${members[@]}"; do
      ((run <= job_runs[j])) && run_pair "$j" "$run"
    done
    printf ' %d' "$run"
  done
  echo
  # The two outputs of the last run must agree in what was asked of both programs.
  for j in "${members[@]}"; do
    job=${job_names[$j]}
    ours_out=$work/$job.ours.${job_exts[$j]}
    peer_out=$work/$job.peer.${job_exts[$j]}
    if [ -s "$ours_out" ] && [ -s "$peer_out" ]; then
      python3 "$here/compare.py" "$job" "$ours_out" "$peer_out" >> "$compare_txt"
    fi
    if [ "$job" = play ]; then
      # Pictures dropped in the last run: ours from its closing line, ffplay's from the
      # last "fd=" (frames dropped) of its status line.
      ours_drop=$(sed -n 's/.*pictures shown \([0-9]*\), dropped \([0-9]*\).*/shown \1, dropped \2/p' \
                  "$work/$job.ours.log" | tail -n 1)
      peer_drop=$(tr '\r' '\n' < "$work/$job.peer.log" | sed -n 's/.*fd= *\([0-9]*\).*/dropped \1/p' | tail -n 1)
      echo "play: pictures of the last run: ours ${ours_drop:-?}; ffplay ${peer_drop:-?}" >> "$compare_txt"
    fi
  done
done

# ---- batch section ---------------------------------------------------------------------
batch_csv=$out/batch-runs$suffix.csv
echo "variant,run,files,threads,wall_s,user_s,sys_s,peak_kib,exit_status,total_peak_kib,main_peak_kib,worker_peak_kib,load_1min,instructions,events" > "$batch_csv"
if selected batch; then
  in_batch=$inputs/h264-aac-720p-${len_batch}s.mp4
  make_input "$in_batch" h264_aac 1280x720 "$len_batch"
  batch_in=$work/batch-inputs
  mkdir -p "$batch_in"
  batch_files=()
  for i in 1 2 3 4 5 6 7 8; do
    ln -f "$in_batch" "$batch_in/clip$i.mp4" 2>/dev/null || cp "$in_batch" "$batch_in/clip$i.mp4"
    batch_files+=("$batch_in/clip$i.mp4")
  done
  cat "$in_batch" > /dev/null
  # batch_run VARIANT RUN FILES THREADS [BATCH OPTIONS...]
  batch_run() {
    local variant=$1 run=$2 files=$3 threads=$4; shift 4
    local dir=$work/batch-$variant result=$work/batch-$variant.result log=$work/batch-$variant.log
    rm -rf "$dir"; mkdir -p "$dir"
    # Under callgrind every process of the batch is counted (quorvex-cli and its conversion
    # processes, each with a log of its own).
    local counter=() count= events=
    if [ "$instructions" = 1 ]; then
      rm -f "$log".callgrind.*
      counter=(valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null
               --log-file="$log.callgrind.%p")
    fi
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    "$meter" --tree "$result" "$log" "${counter[@]}" "$cli" --batch -j "$threads" -o "$dir" --ext avi "$@" \
      -vcodec mpeg4 -acodec libmp3lame -ab 128000 "${batch_files[@]:0:$files}" \
      || { echo "bench: could not measure batch $variant" >&2; exit 1; }
    local wall user sys peak status total main worker
    read -r wall user sys peak status total main worker < "$result"
    if [ "$instructions" = 1 ]; then
      count=$(cat "$log".callgrind.* | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | awk '{n += $1} END {printf "%.0f", n}')
      # Not a terminal: one progress line per progress event.
      events=$(grep -c '%  ' "$log" || true)
    fi
    echo "$variant,$run,$files,$threads,$wall,$user,$sys,$peak,$status,$total,$main,$worker,$load,$count,$events" >> "$batch_csv"
    [ "$status" = 0 ] || { echo "bench: batch $variant failed (exit $status); its log: $log" >&2; tail -n 3 "$log" >&2; }
    return 0
  }
  # One codec thread per task throughout: the section measures how the batch spreads its
  # tasks over the cores, which spare codec threads for a lone task would blur (the threads
  # row measures those).
  printf 'bench: %-14s' batch
  if [ "$instructions" = 1 ]; then
    # The events' cost by instructions executed, which no other load disturbs: 2 files, with
    # progress events every 100 ms against none; and without events, each task in a process
    # of its own against both on threads of quorvex-cli. Under callgrind the work is slower, so a
    # run gets more events than at full speed; its ratio bounds the real one from above.
    batch_run events 1 2 2 --codec-threads 1 --progress-ms 100
    batch_run quiet 1 2 2 --codec-threads 1 --quiet
    # And the cost of a conversion process per task, counted the same way.
    batch_run quiet-inprocess 1 2 2 --codec-threads 1 --quiet --in-process
    runs_batch=0
  else
    runs_batch=$runs
  fi
  for ((run = 1; run <= runs_batch; run++)); do
    # The order turns with the run, so that a change of the machine's load reaches all alike.
    variants=(j1 j2 j2-2files events quiet j2-inprocess)
    for ((k = 0; k < ${#variants[@]}; k++)); do
      v=${variants[$(((k + run - 1) % ${#variants[@]}))]}
      case $v in
        j1) batch_run j1 "$run" 8 1 --codec-threads 1 ;;
        j2) batch_run j2 "$run" 8 2 --codec-threads 1 ;;
        j2-2files) batch_run j2-2files "$run" 2 2 --codec-threads 1 ;;
        events) batch_run events "$run" 8 2 --codec-threads 1 --progress-ms 100 ;;
        quiet) batch_run quiet "$run" 8 2 --codec-threads 1 --quiet ;;
        # The tasks on threads of quorvex-cli instead of conversion processes of their own.
        j2-inprocess) batch_run j2-inprocess "$run" 8 2 --codec-threads 1 --in-process ;;
      esac
    done
    printf ' %d' "$run"
  done
  echo
fi

# ---- short section ----------------------------------------------------------------------
# Many short files, the way a music folder comes: 400 WAV files of 3 s (40 with QUICK=1) to
# MP3 at 128 kbit/s, 2 at a time, our batch against GNU parallel -j 2 running the ffmpeg
# program once per file. Wall and CPU time of each whole run, side by side; the runs of the
# two alternate. The codec work alone is one conversion of the same sound in one long file
# (ffmpeg, the WAV of 40 files' length, counted for all of them): what a run spends beyond
# it, per file, is its per-file overhead. Its runs go to BUILD/bench/short-runs.csv.
short_csv=$out/short-runs$suffix.csv
echo "variant,run,files,wall_s,user_s,sys_s,peak_kib,exit_status" > "$short_csv"
if [ "$instructions" != 1 ] && selected short; then
  if command -v parallel >/dev/null; then
    short_files_count=$([ "$quick" = 1 ] && echo 40 || echo 400)
    short_runs=$([ "$quick" = 1 ] && echo 1 || echo 3)
    in_short=$inputs/pcm-44k-stereo-3s.wav
    in_short_long=$inputs/pcm-44k-stereo-120s.wav
    wav44() { # SECONDS OUTPUT
      "${peer_gen[@]}" -f lavfi -i "anoisesrc=color=pink:sample_rate=44100:amplitude=0.15:seed=7" \
        -f lavfi -i "sine=frequency=330:sample_rate=44100" \
        -filter_complex "[0][1]amerge=inputs=2,volume=0.8" -t "$1" -c:a pcm_s16le "$2"
    }
    make_input "$in_short" wav44 3
    make_input "$in_short_long" wav44 120
    short_in=$work/short-inputs
    rm -rf "$short_in"
    mkdir -p "$short_in"
    short_files=()
    for ((i = 1; i <= short_files_count; i++)); do
      f=$short_in/track$(printf %03d "$i").wav
      ln "$in_short" "$f" 2>/dev/null || cp "$in_short" "$f"
      short_files+=("$f")
    done
    cat "$in_short" "$in_short_long" > /dev/null
    # short_run VARIANT RUN FILES COMMAND...
    short_run() {
      local variant=$1 run=$2 files=$3; shift 3
      local result=$work/short-$variant.result log=$work/short-$variant.log
      "$meter" "$result" "$log" "$@" || { echo "bench: could not measure short $variant" >&2; exit 1; }
      local wall user sys peak status
      read -r wall user sys peak status < "$result"
      echo "$variant,$run,$files,$wall,$user,$sys,$peak,$status" >> "$short_csv"
      [ "$status" = 0 ] || { echo "bench: short $variant failed (exit $status); its log: $log" >&2; tail -n 3 "$log" >&2; }
      return 0
    }
    printf 'bench: %-14s' short
    for ((run = 1; run <= short_runs; run++)); do
      variants=(ours parallel)
      for ((k = 0; k < 2; k++)); do
        v=${variants[$(((k + run - 1) % 2))]}
        dir=$work/short-$v
        rm -rf "$dir"; mkdir -p "$dir"
        case $v in
          ours) short_run ours "$run" "$short_files_count" "$cli" --batch -j 2 --quiet -o "$dir" --ext mp3 \
                  -acodec libmp3lame -ab 128000 "${short_files[@]}" ;;
          parallel) short_run parallel "$run" "$short_files_count" parallel -j 2 --will-cite \
                      "$peer" -nostdin -hide_banner -loglevel error -y -i {} -acodec libmp3lame -ab 128000 \
                      "$dir/{/.}.mp3" ::: "${short_files[@]}" ;;
        esac
      done
      # The codec work of 40 files in one file.
      short_run codec "$run" 40 "$peer" -nostdin -hide_banner -loglevel error -y -threads 1 -i "$in_short_long" \
        -acodec libmp3lame -ab 128000 "$work/short-codec.mp3"
      printf ' %d' "$run"
    done
    echo
  else
    echo "bench: short section skipped: GNU parallel is not installed" >&2
  fi
fi

# ---- application row ---------------------------------------------------------------------
# The main window converting two 720p files at once with progress every 100 ms (offscreen):
# its start-up time and how late a 10 ms timer of its main thread fires.
app_txt=$out/app$suffix.txt
: > "$app_txt"
if [ "$instructions" != 1 ] && selected app && [ -x "$build/bin/app-latency" ]; then
  in_app=$inputs/h264-aac-720p-${len_batch}s.mp4
  make_input "$in_app" h264_aac 1280x720 "$len_batch"
  app_dir=$work/app
  rm -rf "$app_dir"
  mkdir -p "$app_dir/out"
  cp "$in_app" "$app_dir/one.mp4"
  cp "$in_app" "$app_dir/two.mp4"
  printf 'bench: %-14s' app
  if read -r startup p50 p99 worst samples < <(QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy \
      HOME="$app_dir" QUORVEX_SETTINGS="$app_dir/system.ini" \
      "$build/bin/app-latency" "$app_dir/one.mp4" "$app_dir/two.mp4" "$app_dir/out" 2>"$app_dir/log"); then
    verdict() { python3 -c "import sys; print('ok' if float(sys.argv[1]) < float(sys.argv[2]) else 'MISS')" "$1" "$2"; }
    {
      echo "app: start-up to the shown main window ${startup} ms (target < 1000: $(verdict "$startup" 1000))"
      echo "app: event-loop lateness while converting two files, 10 ms timer over $samples ticks:" \
           "median ${p50} ms, 99th percentile ${p99} ms (target < 50: $(verdict "$p99" 50)), worst ${worst} ms"
    } > "$app_txt"
    echo " done"
  else
    echo " failed (see $app_dir/log)"
  fi
fi

# ---- list section --------------------------------------------------------------------
# The main window adding 250, 500 and 1,000 files in one pass (offscreen), half 3 s WAVs,
# half small videos, as a dropped folder is added: the time until the rows show, how late a
# 10 ms timer of the main thread fires meanwhile, and the memory a row costs. The counts
# are interleaved run by run, so that load on the machine falls on all of them alike.
list_txt=$out/list$suffix.txt
: > "$list_txt"
if [ "$instructions" != 1 ] && selected list && [ -x "$build/bin/list-add" ]; then
  list_dir=$work/list
  rm -rf "$list_dir"
  mkdir -p "$list_dir/sources" "$list_dir/out"
  make_input "$inputs/list-short-3s.wav" wav 3
  make_input "$inputs/list-small-2s.mp4" h264_aac 320x240 2
  for i in $(seq 1 500); do
    ln -f "$inputs/list-short-3s.wav" "$list_dir/sources/a$i.wav" 2>/dev/null || cp "$inputs/list-short-3s.wav" "$list_dir/sources/a$i.wav"
    ln -f "$inputs/list-small-2s.mp4" "$list_dir/sources/v$i.mp4" 2>/dev/null || cp "$inputs/list-small-2s.mp4" "$list_dir/sources/v$i.mp4"
  done
  cat "$inputs/list-short-3s.wav" "$inputs/list-small-2s.mp4" > /dev/null
  list_csv=$out/list-runs$suffix.csv
  echo "files,run,rows,wall_ms,p50_ms,p99_ms,max_ms,kib_per_row" > "$list_csv"
  printf 'bench: %-14s' list
  list_runs=$(( runs < 3 ? 3 : runs ))
  for run in $(seq 1 "$list_runs"); do
    for files in 250 500 1000; do
      sources=()
      for i in $(seq 1 $((files / 2))); do sources+=("$list_dir/sources/a$i.wav" "$list_dir/sources/v$i.mp4"); done
      rm -rf "$list_dir/out" "$list_dir/home"; mkdir -p "$list_dir/out" "$list_dir/home"
      if read -r given rows wall p50 p99 worst per_row < <(QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy \
          SDL_VIDEODRIVER=dummy HOME="$list_dir/home" QUORVEX_SETTINGS="$list_dir/home/system.ini" \
          "$build/bin/list-add" "$list_dir/out" "${sources[@]}" 2>"$list_dir/log"); then
        echo "$given,$run,$rows,$wall,$p50,$p99,$worst,$per_row" >> "$list_csv"
      else
        echo "bench: list-add failed with $files files (see $list_dir/log)" >&2
      fi
      printf '.'
    done
  done
  echo " done"
  python3 - "$list_csv" > "$list_txt" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1])))
by = {}
for r in rows:
    by.setdefault(int(r["files"]), []).append(r)
def med(rs, key):
    return statistics.median(float(r[key]) for r in rs)
def spread(rs, key):
    values = [float(r[key]) for r in rs]
    return (max(values) - min(values)) / 2
print("list: files added in one pass (offscreen main window), medians of %d runs (± half the range):" % max(len(v) for v in by.values()))
print("  files    wall ms    ms/file   lateness p99 ms   worst ms   KiB/row (growth over rows)")
for n in sorted(by):
    rs = by[n]
    print("  %5d  %6.0f ±%-4.0f  %6.2f      %6.1f ±%-5.1f  %7.1f   %6.1f" % (n, med(rs, "wall_ms"), spread(rs, "wall_ms"),
          med(rs, "wall_ms") / n, med(rs, "p99_ms"), spread(rs, "p99_ms"), med(rs, "max_ms"), med(rs, "kib_per_row")))
def verdict(ok):
    return "ok" if ok else "MISS"
if 1000 in by and 250 in by:
    wall = med(by[1000], "wall_ms")
    growth = (wall / 1000) / (med(by[250], "wall_ms") / 250)
    p99 = max(med(rs, "p99_ms") for rs in by.values())
    # What a row costs: the growth from 250 to 1,000 rows over the 750 rows between, so
    # that what any add costs once (the dialogs, the libraries) is not counted per row.
    per_row = (med(by[1000], "kib_per_row") * 1000 - med(by[250], "kib_per_row") * 250) / 750
    print("list: 1,000 files in %.2f s (target <= 3: %s); ms per file at 1,000 over at 250: %.2f (linear: <= 1.25: %s);"
          % (wall / 1000, verdict(wall <= 3000), growth, verdict(growth <= 1.25)))
    print("list: lateness p99 %.1f ms at worst (target < 50: %s); %.1f KiB a row from 250 to 1,000 rows (target <= 50: %s)"
          % (p99, verdict(p99 < 50), per_row, verdict(per_row <= 50)))
PY
fi

echo "bench: load average now $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
python3 "$here/report.py" "$runs_csv" "$out/results$suffix.csv" "$compare_txt" "$batch_csv" "$short_csv"
cat "$app_txt"
cat "$list_txt"
