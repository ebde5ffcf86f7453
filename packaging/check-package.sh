#!/usr/bin/env bash
# Checks the package as a user meets it, as root in a bare Debian 12 (a container or a
# debootstrap root): apt installs it with what it needs, quorvex-cli converts a file with
# the catalogue's target 304, the window opens on a virtual display, and apt remove leaves
# no file of the package behind (the user's settings in the home folder aside).
#   packaging/check-package.sh quorvex_VERSION_amd64.deb SOURCE.wav
set -euo pipefail
deb=$(readlink -f "$1")
source_file=$(readlink -f "$2")
export DEBIAN_FRONTEND=noninteractive
fail() { echo "check-package: FAILED: $*"; exit 1; }

apt-get update -qq
apt-get install -y -qq "$deb" > /tmp/check-package-install.log 2>&1 || { tail -n 20 /tmp/check-package-install.log; fail "apt install"; }
echo "check-package: installed $(dpkg-query -W -f='${Package} ${Version}' quorvex), $(dpkg-query -W -f='${Installed-Size}' quorvex) KiB"
files=$(dpkg -L quorvex | while read -r f; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done)

# The command line: one file through target 304 (standard MP3).
work=$(mktemp -d)
cp "$source_file" "$work/tone.wav"
mkdir "$work/out"
(cd "$work" && quorvex-cli --target 304 -o "$work/out" tone.wav) || fail "quorvex-cli --target 304"
[ -s "$work/out/tone.mp3" ] || fail "no MP3 written"
head -c 3 "$work/out/tone.mp3" | grep -q "ID3" || fail "the output is not an MP3 with its tag"
echo "check-package: quorvex-cli --target 304 wrote $(stat -c %s "$work/out/tone.mp3") bytes"

# The window, on a virtual display (the tools for that are not the package's).
apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils > /dev/null 2>&1 || fail "installing xvfb"
Xvfb :57 -screen 0 1280x800x24 > /dev/null 2>&1 &
xvfb=$!
sleep 2
HOME=$work/home DISPLAY=:57 quorvex > "$work/window.log" 2>&1 &
app=$!
shown=
# The main window: a top-level window titled "Quorvex", mapped and viewable (the dialogs
# exist unmapped).
for _ in $(seq 40); do
  for id in $(DISPLAY=:57 xwininfo -root -children 2>/dev/null | awk '$2 == "\"Quorvex\":" {print $1}'); do
    if DISPLAY=:57 xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
      shown=$(DISPLAY=:57 xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
    fi
  done
  [ -n "$shown" ] && break
  sleep 0.5
done
kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true
kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true
[ -n "$shown" ] || { cat "$work/window.log"; fail "no window appeared"; }
echo "check-package: the main window opened, ${shown} pixels"
[ -f "$work/home/.config/quorvex/system.ini" ] || fail "the settings are not in the user's configuration folder"
echo "check-package: settings written to ~/.config/quorvex/system.ini"

# Removal leaves nothing of ours.
apt-get remove -y -qq quorvex > /dev/null 2>&1 || fail "apt remove"
left=$(for f in $files; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done; [ -e /usr/lib/x86_64-linux-gnu/quorvex ] && echo /usr/lib/x86_64-linux-gnu/quorvex; true)
[ -z "$left" ] || fail "left after apt remove: $left"
echo "check-package: apt remove left no file behind ($(echo "$files" | wc -l) files were installed)"
rm -rf "$work"
echo "check-package: PASSED"
