#!/usr/bin/env bash
# Builds the Debian package and runs both programs from the installed files.
#   scripts/package-smoke.sh [--install] [build dir]
# Without --install the package is unpacked into a scratch root (the system is left alone and
# apt only checks that its dependencies resolve); with --install apt-get installs it for real,
# pulling the dependencies it declares, as on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."
install=0
if [ "${1:-}" = "--install" ]; then
  install=1
  shift
fi
build=${1:-build}

cmake --build "$build" --target package
deb=$(ls -t "$build"/tessellor_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ $install -eq 1 ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "$(realpath "$deb")" >/dev/null
  root=""
else
  # -s: resolve the declared dependencies without installing anything.
  $sudo apt-get install -s -qq "$(realpath "$deb")" >/dev/null
  dpkg-deb -x "$deb" "$scratch/root"
  root="$scratch/root"
fi

for file in usr/bin/tessellor usr/bin/tessellor-split \
  usr/share/applications/com.quorbel.Tessellor.desktop \
  usr/share/metainfo/com.quorbel.Tessellor.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/com.quorbel.Tessellor.svg \
  usr/share/icons/hicolor/48x48/apps/com.quorbel.Tessellor.png \
  usr/share/man/man1/tessellor-split.1.gz usr/share/tessellor/license.txt; do
  [ -f "$root/$file" ] || { echo "missing from the package: /$file" >&2; exit 1; }
done

"$root/usr/bin/tessellor-split" --version
mkdir "$scratch/tiles"
"$root/usr/bin/tessellor-split" grid 2x2 --output "$scratch/tiles" \
  tests/fixtures/decode/jpeg-baseline.jpg
tiles=$(find "$scratch/tiles" -name '*.jpg' | wc -l)
[ "$tiles" -eq 4 ] || { echo "expected 4 tiles, found $tiles" >&2; exit 1; }

# The window program has no way to quit by itself: it passes when it still runs after 2 s.
status=0
xvfb-run -a timeout 2 "$root/usr/bin/tessellor" || status=$?
[ $status -eq 124 ] || { echo "tessellor stopped early with status $status" >&2; exit 1; }
echo "package smoke test passed"
