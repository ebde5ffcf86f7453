#!/usr/bin/env bash
# The two everyday commands, on any Debian 12 machine, even one without make:
#   ./quorvex.sh run    installs what is missing, builds and starts Quorvex
#   ./quorvex.sh test   installs what is missing, builds and runs every test
#   ./quorvex.sh deb    installs what is missing and builds the Debian package (make deb)
# Developers may call the make targets (make run, make test, make build, make bench) directly.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v make >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "quorvex.sh: installing make"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends make
fi
case "${1:-}" in
  run) exec make run ;;
  test) exec make test ;;
  deb) exec make deb ;;
  *) echo "usage: ./quorvex.sh run|test|deb" >&2; exit 2 ;;
esac
