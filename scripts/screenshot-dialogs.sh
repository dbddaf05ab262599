#!/usr/bin/env bash
# Takes the README's screenshots of the feedback window and the about box under a virtual
# display: scripts/screenshot-dialogs.sh [build dir]. Needs xvfb-run and ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots
mkdir -p "$out"

xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash -c '
  set -e
  shoot() {
    "$0/tests/dialogs/dialog_preview" "$1" &
    pid=$!
    for _ in $(seq 50); do
      xwininfo -root -tree 2>/dev/null | grep -q "\"$2\"" && break
      sleep 0.2
    done
    sleep "$3"
    import -window "$2" "$4"
    kill $pid
  }
  shoot feedback "Tessellor feedback" 1 "$1/feedback.png"
  shoot about "About Tessellor" 3 "$1/about.png"
' "$build" "$out"
echo "wrote $out/feedback.png $out/about.png"
