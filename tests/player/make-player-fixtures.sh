#!/usr/bin/env bash
# Makes the player tests' media with the Debian ffmpeg program into the folder given as the
# first argument. Made again whenever this script changes.
set -euo pipefail
out=${1:?usage: make-player-fixtures.sh FOLDER}
script=$(realpath "$0")
mkdir -p "$out"
cd "$out"
stamp=$(md5sum "$script" | cut -d' ' -f1)
[ "$(cat .complete 2>/dev/null)" = "$stamp" ] && exit 0

ff() { ffmpeg -nostdin -v error -y "$@"; }
video="testsrc2=size=320x240:rate=25:duration=3"
tone="sine=frequency=440:sample_rate=44100:duration=3"
x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25)

# 3 s of video and sound.
ff -f lavfi -i "$video" -f lavfi -i "$tone" "${x264[@]}" -c:a aac -ac 2 -shortest av.mp4
# The same as MPEG-TS, for reading through a pipe.
ff -i av.mp4 -c copy av.ts
# Sound only; with a cover picture; six channels.
ff -f lavfi -i "$tone" -c:a libmp3lame -b:a 128k audio.mp3
ff -f lavfi -i "$tone" audio.wav
ff -f lavfi -i "color=c=red:size=64x64" -frames:v 1 cover.png
ff -i audio.mp3 -i cover.png -map 0 -map 1 -c copy -disposition:v attached_pic -id3v2_version 3 cover.mp3
ff -f lavfi -i "$tone" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac surround.m4a
# Sound only, starting 3 s into the file's time line.
ff -f lavfi -i "$tone" -c:a mp2 -output_ts_offset 3 late_audio.ts
# A video stream without a decoder (a64multi has an encoder only), and one with broken packets.
ff -f lavfi -i "testsrc=size=320x200:rate=25:duration=3" -f lavfi -i "$tone" -c:v a64multi -c:a aac -shortest no_decoder.mkv
ff -i av.mp4 -c copy -bsf:v noise=amount=2 broken_video.mkv
# No audio and no video; no media at all.
printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' > subtitles.srt
printf 'This is no media file.\n' > not_media.txt
# PAL frame with 16:15 pixels; an odd width.
ff -f lavfi -i "testsrc2=size=720x576:rate=25:duration=1" -vf setsar=16/15 "${x264[@]}" pal.mkv
ff -f lavfi -i "testsrc2=size=642x480:rate=25:duration=1" -vf "format=yuv444p,crop=641:480:0:0" -c:v ffv1 odd641.mkv
# Sync check: a white flash (one picture) and a 1 kHz beep (50 ms) at every whole second.
ff -f lavfi -i "color=c=black:size=320x240:rate=25:duration=20,drawbox=color=white:t=fill:enable='lt(mod(t\,1)\,0.04)'" \
   -f lavfi -i "aevalsrc='0.8*sin(2*PI*1000*t)*lt(mod(t\,1)\,0.05)':s=44100:d=20" \
   "${x264[@]}" -c:a aac -shortest sync.mp4

echo "$stamp" > .complete
