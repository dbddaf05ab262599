#!/usr/bin/env bash
# Takes the README's screenshots under a virtual display: scripts/screenshot.sh [build dir]
# Needs xvfb-run and ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots
mkdir -p "$out"

xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash -c '
  set -e
  "$0/bin/tessellor" &
  pid=$!
  for _ in $(seq 50); do
    xwininfo -root -tree 2>/dev/null | grep -q "QUORBEL - Tessellor" && break
    sleep 0.2
  done
  sleep 1
  import -window "QUORBEL - Tessellor" "$1/main-window.png"
  kill $pid
' "$build" "$out"
echo "wrote $out/main-window.png"
