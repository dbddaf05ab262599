#!/usr/bin/env bash
# Takes the README's screenshots under a virtual display: scripts/screenshot.sh [build dir] [which...]
# (which: main, feedback, about, popup, completion, social, paper, options, margins, hint, skip,
# settings; all
# when none is named)
# Needs xvfb-run and ImageMagick's import; the build must include the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
only="$*"
out=docs/screenshots
mkdir -p "$out"

ONLY="$only" xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" bash -c '
  set -e
  shoot() {  # which, window title, settle seconds, file
    case " ${ONLY:-$1} " in *" $1 "*) ;; *) return 0 ;; esac
    "$0/tests/app/window_preview" "$1" &
    pid=$!
    for _ in $(seq 50); do
      xwininfo -root -tree 2>/dev/null | grep -q "\"$2\"" && break
      sleep 0.2
    done
    sleep "$3"
    # By id: looking a window up by name in import itself has been seen to hang.
    id=$(xwininfo -name "$2" | awk "/Window id:/ {print \$4}")
    if [ -n "${5:-}" ]; then
      # With a menu open: the whole screen, cut down to what is on it.
      timeout 30 import -window root "$4" && convert "$4" -trim +repage "$4"
    else
      timeout 30 import -window "$id" "$4"
    fi
    kill $pid
  }
  shoot main "QUORBEL - Tessellor" 1 "$1/main-window.png"
  shoot feedback "Tessellor feedback" 1 "$1/feedback.png"
  shoot about "About Tessellor" 3 "$1/about.png"
  shoot popup "Tessellor update" 1 "$1/update-popup.png"
  shoot completion "Success" 1 "$1/completion.png"
  shoot social "QUORBEL - Tessellor" 1 "$1/social-crop.png"
  shoot paper "QUORBEL - Tessellor" 1 "$1/paper-page.png"
  shoot options "QUORBEL - Tessellor" 1 "$1/options-line.png"
  shoot margins "QUORBEL - Tessellor" 1 "$1/options-margins.png"
  shoot hint "QUORBEL - Tessellor" 1 "$1/social-hint.png"
  shoot skip "Tessellor" 1 "$1/skip-box.png" screen
  shoot settings "QUORBEL - Tessellor" 2 "$1/settings-menu.png" screen
' "$build" "$out"
echo "wrote ${only:-all} screenshots into $out"
