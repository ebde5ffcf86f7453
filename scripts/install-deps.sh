#!/usr/bin/env bash
# Installs the Debian packages Quorvex needs to build, test and run, when any is missing.
# Uses sudo only when not root. Safe to run again: it does nothing when all are present.
# With --fuzz also the fuzzing toolchain (make fuzz): clang 14 and its runtime libraries,
# which hold libFuzzer (libclang_rt.fuzzer) and the sanitizers for clang; with --deb what
# make deb needs.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev googletest
  libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
  libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk
  ffmpeg
  xvfb xauth x11-apps imagemagick
  dbus-daemon
  openssh-server openssh-client parallel rsync
)
fuzz_packages=(clang-14 libclang-rt-14-dev)
# make deb: dpkg-shlibdeps reads the dependencies off the binaries (it needs file), the
# icons are drawn with rsvg-convert.
deb_packages=(dpkg-dev file librsvg2-bin)
case "${1:-}" in
  --fuzz) packages+=("${fuzz_packages[@]}") ;;
  --deb) packages+=("${deb_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
