#!/usr/bin/env bash
# Installs every Debian package Tessellor needs to build, test, run and benchmark, in one go.
# Quiet when everything is already there. Needs nothing but apt (and sudo when not root).
set -euo pipefail

packages=(
  build-essential make cmake ninja-build pkg-config ccache git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev libqt6svg6
  libgl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libgif-dev libtiff-dev
  libwebp-dev libheif-dev libjxl-dev liblcms2-dev
  webp libheif-examples libavif-bin libjxl-tools libjpeg-turbo-progs
  libcurl4-openssl-dev libpcre2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth python3 openssl clang-format clang libclang-rt-14-dev
  desktop-file-utils appstream imagemagick x11-utils file dpkg-dev
  libvips-tools python3-pil hyperfine time bindfs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root, or install sudo, to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
