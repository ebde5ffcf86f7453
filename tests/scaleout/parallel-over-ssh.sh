#!/usr/bin/env bash
# A batch spread over two machines with GNU parallel, as the README's recipe does it: an ssh
# server started here on 127.0.0.1 with keys made for this run stands for two machines (two
# ports, two names in an ssh configuration); parallel sends each source there, runs
# `quorvex-cli --target 304` on it, brings the MP3 back and cleans up. A broken source is
# reported as failed with its message, and retried by --resume-failed.
#   parallel-over-ssh.sh QUORVEX_CLI
# Exit 0: passed; 1: failed; 77: cannot run here (the reason is printed), which CTest shows
# as skipped.
set -u
cli=$(readlink -f "$1")
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for program in parallel ssh ssh-keygen rsync ffmpeg ffprobe; do
  command -v "$program" >/dev/null || skip "$program is not installed"
done
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "no ssh server (openssh-server) installed"
[ -x "$cli" ] || fail "no quorvex-cli at $1"

work=$(mktemp -d /tmp/qv-scaleout.XXXXXX)
sshd_pid=
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Keys for this run only; the server accepts nothing else.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" || fail "ssh-keygen (host key)"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key" || fail "ssh-keygen (user key)"
cp "$work/user_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd; fi # sshd's privilege separation folder

user=$(id -un)
started=
for attempt in 1 2 3 4 5; do
  port1=$((20000 + RANDOM % 20000))
  port2=$((port1 + 1))
  cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1:$port1
ListenAddress 127.0.0.1:$port2
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
AllowUsers $user
Subsystem sftp internal-sftp
CONF
  "$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  sshd_pid=$!
  cat > "$work/ssh_config" <<CONF
Host machine1 machine2
  HostName 127.0.0.1
  User $user
  IdentityFile $work/user_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
Host machine1
  Port $port1
Host machine2
  Port $port2
CONF
  for _ in $(seq 50); do
    if ssh -F "$work/ssh_config" machine1 true 2>/dev/null && ssh -F "$work/ssh_config" machine2 true 2>/dev/null; then
      started=yes
      break
    fi
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$started" ] && break
  kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; sshd_pid=
done
[ -n "$started" ] || skip "no ssh server could be started here: $(tail -n 3 "$work/sshd.log" | tr '\n' ' ')"

# The sources: six short tones and one file that is not audio at all.
mkdir -p "$work/local" "$work/remote"
cd "$work/local" || fail "cd"
for i in 1 2 3 4 5 6; do
  ffmpeg -v error -f lavfi -i "sine=frequency=$((200 * i)):duration=2" -ac 2 "tone$i.wav" || fail "making tone$i.wav"
done
head -c 20000 /dev/urandom > broken.wav
printf '%s\n' tone1.wav tone2.wav tone3.wav tone4.wav tone5.wav tone6.wav broken.wav > "$work/sources.txt"

run_parallel() {
  parallel --will-cite --ssh "ssh -F $work/ssh_config" -S 1/machine1,1/machine2 \
    --workdir "$work/remote" --transferfile {} --return {.}.mp3 --cleanup \
    --joblog "$work/joblog" --tag "$@" \
    "$cli" --target 304 -o . {} :::: "$work/sources.txt"
}

run_parallel > "$work/out1.txt" 2>&1
status=$?
cat "$work/out1.txt"
[ "$status" -eq 1 ] || fail "parallel's status is $status, expected 1 (one failed file)"

# Every good source came back converted, and decodes cleanly for its full length.
for i in 1 2 3 4 5 6; do
  [ -s "tone$i.mp3" ] || fail "tone$i.mp3 did not come back"
  errors=$(ffmpeg -v error -i "tone$i.mp3" -f null - 2>&1)
  [ -z "$errors" ] || fail "tone$i.mp3 does not decode cleanly: $errors"
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "tone$i.mp3")
  awk -v d="$duration" 'BEGIN { exit !(d > 1.9 && d < 2.2) }' || fail "tone$i.mp3 lasts $duration s, not 2"
  codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "tone$i.mp3")
  [ "$codec" = "mp3" ] || fail "tone$i.mp3 holds $codec"
done
[ ! -e broken.mp3 ] || fail "the broken source left an output"

# Both machines worked, and the failure is reported with its file and reason.
grep -q "machine1" "$work/joblog" || fail "machine1 ran nothing"
grep -q "machine2" "$work/joblog" || fail "machine2 ran nothing"
awk -F'\t' 'NR > 1 && $NF ~ /broken.wav/ && $7 != 0 { found = 1 } END { exit !found }' "$work/joblog" \
  || fail "the joblog does not show broken.wav as failed"
awk -F'\t' 'NR > 1 && $NF ~ /tone/ && $7 != 0 { bad = 1 } END { exit bad }' "$work/joblog" \
  || fail "a good source is logged as failed"
grep -q "^broken.wav.*Invalid data found when processing input" "$work/out1.txt" \
  || fail "the broken file's message is not in the output"

# Nothing is left in the remote working folder (--cleanup removes the folder itself once
# it is empty).
left=$(find "$work/remote" -mindepth 1 -type f 2>/dev/null)
[ -z "$left" ] || fail "left behind on the machines: $left"

# A second run retries only what failed.
run_parallel --resume-failed > "$work/out2.txt" 2>&1
status=$?
cat "$work/out2.txt"
[ "$status" -eq 1 ] || fail "the retry's status is $status, expected 1"
tries=$(awk -F'\t' 'NR > 1 && $NF ~ /broken.wav/' "$work/joblog" | wc -l)
[ "$tries" -eq 2 ] || fail "broken.wav was tried $tries times, expected 2"
retried_good=$(grep -c "^tone" "$work/out2.txt")
[ "$retried_good" -eq 0 ] || fail "the retry converted good sources again"
left=$(find "$work/remote" -mindepth 1 -type f 2>/dev/null)
[ -z "$left" ] || fail "left behind on the machines after the retry: $left"

echo "PASSED: 6 files converted on two machines, the broken one reported and retried"
