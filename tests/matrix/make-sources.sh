#!/usr/bin/env bash
# The matrix's sources, made with the ffmpeg program into the folder given: short and
# small, shaped like what people convert (audio frame sizes and odd rates, frame-rate
# fractions, odd picture sizes, pixel formats, old codecs, streams that start late).
# Made again whenever this script changes. The sources the ffmpeg program cannot make (a
# video shown turned, bitmap subtitles) are written by matrix-source-writer, the optional
# second argument; without it they are left out.
set -euo pipefail
out=${1:?usage: make-sources.sh FOLDER [SOURCE_WRITER]}
writer=${2:-}
[ -z "$writer" ] || writer=$(realpath "$writer")
script=$(realpath "$0")
mkdir -p "$out"
cd "$out"
stamp="$(md5sum "$script" | cut -d' ' -f1)${writer:+ with writer}"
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

# Files of today: HLG 10-bit HEVC (BT.2020), E-AC-3 5.1 with side channels, an odd-sized
# VP9 picture, a song with its cover picture, and an MP3 behind 100 KB of junk that looks
# a little like AMR-NB frames (a mode-0 header byte and 12 other bytes, over and over).
ff -f lavfi -i "$(pic 320x180)" -f lavfi -i "$(tone 48000)" -ac 2 \
   -vf "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=arib-std-b67:m=bt2020nc:p=bt2020:r=tv,format=yuv420p10le" \
   -c:v libx265 -preset ultrafast -x265-params log-level=error -color_primaries bt2020 -color_trc arib-std-b67 \
   -colorspace bt2020nc -c:a aac -shortest hevc_hlg10.mp4
ff -f lavfi -i "$(pic)" -f lavfi -i "$(tone 48000)" -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$d" \
   -filter_complex "[1][2]amerge=inputs=2,pan=5.1(side)|FL=c0|FR=c0|FC=c1|SL=c1|SR=c0[a]" -map 0:v -map "[a]" \
   -c:v libx264 -preset ultrafast -c:a eac3 -shortest h264_eac3_51side.mkv
ff -f lavfi -i "testsrc=size=641x481:rate=25:duration=$d" -f lavfi -i "$(tone 48000)" -ac 2 -pix_fmt yuv420p \
   -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -shortest vp9_641x481.webm
ff -f lavfi -i "testsrc=size=300x300" -frames:v 1 cover.png
ff -f lavfi -i "$(tone 44100)" -i cover.png -map 0 -map 1 -c:a libmp3lame -c:v mjpeg -disposition:v attached_pic \
   -id3v2_version 3 mp3_cover.mp3
ff -f lavfi -i "$(tone 44100)" -c:a libmp3lame -b:a 128k plain.mp3
{ yes $'\x04\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11' | head -c 102401 || true; cat plain.mp3; } > mp3_junk_prefix.mp3
echo "-f mp3" > mp3_junk_prefix.mp3.reference-input # the ffmpeg program alone reads the junk as AMR
rm cover.png plain.mp3
if [ -n "$writer" ]; then
  # A phone's portrait video: stored 320x180, shown turned a quarter; PGS and VobSub
  # subtitles in Matroska beside H.264 and AAC.
  ff -f lavfi -i "$(pic 320x180)" -c:v libx264 -preset ultrafast stored.mp4
  "$writer" rotated stored.mp4 h264_rotated_portrait.mp4 90
  # (2.4 s: the subtitles, shown up to 2.1 s, end within the picture and sound.)
  ff -f lavfi -i "testsrc2=size=160x120:rate=25:duration=2.4" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2.4" \
     -ac 2 -c:v libx264 -preset ultrafast -c:a aac -shortest av.mkv
  for kind in pgs vobsub; do
    "$writer" subtitles "$kind.sub.mkv" "$kind"
    ff -i av.mkv -i "$kind.sub.mkv" -map 0 -map 1 -c copy "h264_aac_$kind.mkv"
    rm "$kind.sub.mkv"
  done
  rm stored.mp4 av.mkv
fi

echo "$stamp" > .complete
