#!/usr/bin/env bash
# The matrix's sources, made with the ffmpeg program into the folder given: short and
# small, shaped like what people convert (audio frame sizes and odd rates, frame-rate
# fractions, odd picture sizes, pixel formats, old codecs, streams that start late).
# Made again whenever this script changes.
set -euo pipefail
out=${1:?usage: make-sources.sh FOLDER}
script=$(realpath "$0")
mkdir -p "$out"
cd "$out"
stamp=$(md5sum "$script" | cut -d' ' -f1)
[ "$(cat .complete 2> /dev/null)" = "$stamp" ] && exit 0
rm -f ./*.*

ff() { ffmpeg -nostdin -v error -y "$@"; }
d=1.2
pic() { echo "testsrc2=size=${1:-160x120}:rate=${2:-25}:duration=$d"; }
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$d"; }

# AC-3 at 48 kHz, stereo and 5.1 (1536-sample frames), in AVI and MKV.
ff -f lavfi -i "$(pic)" -f lavfi -i "$(tone 48000)" -ac 2 -c:v mpeg4 -c:a ac3 -shortest mpeg4_ac3_stereo.avi
ff -f lavfi -i "$(pic 160x120 24000/1001)" -f lavfi -i "$(tone 48000)" -ac 6 \
   -c:v libx264 -preset ultrafast -bf 3 -c:a ac3 -shortest h264b_ac3_51_23976.mkv
# AC-3 stored as most AVI writers of the disc era did: constant-rate audio in chunks of
# their own size (several frames, a frame cut across two chunks), timestamps by bytes.
# Written as 16-bit PCM of the same byte rate, then marked AC-3 in its format header.
ff -f lavfi -i "$(tone 48000)" -ac 2 -c:a ac3 -b:a 192k chunks.ac3
ff -f lavfi -i "$(pic)" -f s16le -ar 6000 -ac 2 -i chunks.ac3 -c:v mpeg4 -c:a copy -shortest mpeg4_ac3_chunks.avi
rm chunks.ac3
format=$(grep -obUaP 'strf' mpeg4_ac3_chunks.avi | sed -n 2p | cut -d: -f1)
patch() { printf "$2" | dd of=mpeg4_ac3_chunks.avi bs=1 seek=$(($format + 8 + $1)) conv=notrunc status=none; }
patch 0 '\x00\x20'          # wFormatTag: AC-3
patch 4 '\x80\xbb\x00\x00'  # nSamplesPerSec: 48000
patch 12 '\x01\x00'         # nBlockAlign: 1

# AAC at 44.1 kHz with 29.97 fps H.264 in MP4; MP3 at 22.05 kHz mono with MS-MPEG4v3.
ff -f lavfi -i "$(pic 160x120 30000/1001)" -f lavfi -i "$(tone 44100)" -ac 2 \
   -c:v libx264 -preset ultrafast -c:a aac -shortest h264_aac44100_2997.mp4
ff -f lavfi -i "$(pic 160x120 15)" -f lavfi -i "$(tone 22050)" -ac 1 \
   -c:v msmpeg4 -c:a libmp3lame -shortest msmpeg4v3_mp3_22050mono.avi
# PCM at odd rates: 22000 Hz alone, 44000 Hz with MJPEG (full range 4:2:2), 11025 Hz
# with Cinepak at 10 fps.
ff -f lavfi -i "$(tone 22000)" -ac 1 -c:a pcm_s16le pcm_22000.wav
ff -f lavfi -i "$(pic)" -f lavfi -i "$(tone 44000)" -ac 2 -c:v mjpeg -pix_fmt yuvj422p -c:a pcm_s16le \
   -shortest mjpeg422full_pcm44000.mov
ff -f lavfi -i "$(pic 160x120 10)" -f lavfi -i "$(tone 11025)" -ac 1 -c:v cinepak -c:a pcm_u8 \
   -shortest cinepak_pcm11025_10fps.avi
# Vorbis and Opus with VP8.
ff -f lavfi -i "$(pic)" -f lavfi -i "$(tone 44100)" -ac 2 -c:v libvpx -deadline realtime -cpu-used 8 \
   -c:a libvorbis -shortest vp8_vorbis.webm
ff -f lavfi -i "$(pic 160x120 10)" -f lavfi -i "$(tone 48000)" -ac 2 -c:v libvpx -deadline realtime \
   -cpu-used 8 -c:a libopus -shortest vp8_opus_10fps.webm
# 15 fps stored as 1000000/66667.
ff -f lavfi -i "$(pic 160x120 1000000/66667)" -f lavfi -i "$(tone 44100)" -ac 2 \
   -c:v libx264 -preset ultrafast -c:a aac -video_track_timescale 1000000 -shortest h264_15fps_66667.mp4
# Variable frame rate: the pictures come at 25 and at 10 per second in turn.
ff -f lavfi -i "$(pic 160x120 25)" -f lavfi -i "$(tone 48000)" -ac 2 \
   -vf "select='lt(mod(t,0.4),0.2)+not(mod(n,4))',setpts=N/TB/25" -fps_mode vfr \
   -c:v libx264 -preset ultrafast -c:a aac -shortest h264_vfr.mkv
# Odd sizes.
ff -f lavfi -i "$(pic 720x406),scale=720:405" -f lavfi -i "$(tone 48000)" -ac 2 -c:v mpeg4 \
   -c:a aac -shortest mpeg4_720x405.mp4
ff -f lavfi -i "$(pic 642x482),scale=641:481" -f lavfi -i "$(tone 44100)" -ac 2 -c:v ffv1 -c:a flac \
   -shortest ffv1_641x481.mkv
# A busy picture of DVD size: its key frames outgrow RealMedia's 64 KiB packet at the
# rates the targets choose.
ff -f lavfi -i "testsrc2=size=768x576:rate=25:duration=0.6,noise=alls=80:allf=t+u" -f lavfi -i "$(tone 48000)" \
   -ac 2 -c:v mpeg4 -q:v 2 -c:a aac -shortest busy_768x576.mp4
# RGB, 4:2:2 and 10-bit pictures.
ff -f lavfi -i "$(pic)" -c:v qtrle -pix_fmt rgb24 qtrle_rgb.mov
ff -f lavfi -i "$(pic)" -f lavfi -i "$(tone 48000)" -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv422p \
   -c:a aac -shortest h264_422.mkv
ff -f lavfi -i "$(pic)" -f lavfi -i "$(tone 48000)" -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le \
   -c:a aac -shortest h264_10bit.mkv
# H.264 with B-frames and a long GOP (one key frame).
ff -f lavfi -i "$(pic)" -f lavfi -i "$(tone 44100)" -ac 2 -c:v libx264 -preset veryfast -bf 3 -g 300 \
   -keyint_min 300 -c:a aac -shortest h264_longgop.mp4
# Audio that starts late, and video that starts late (0.5 s).
ff -f lavfi -i "$(pic)" -itsoffset 0.5 -f lavfi -i "$(tone 48000)" -ac 2 -c:v libx264 -preset ultrafast \
   -c:a aac audio_late.mkv
ff -itsoffset 0.5 -f lavfi -i "$(pic)" -f lavfi -i "$(tone 48000)" -ac 2 -c:v libx264 -preset ultrafast \
   -c:a aac video_late.mkv

echo "$stamp" > .complete
