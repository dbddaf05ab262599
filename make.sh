#!/usr/bin/env bash
# Installs what the build needs (apt-get, as root or through sudo), then hands over to make:
#   bash make.sh run | bash make.sh test | bash make.sh <any make target>
# Works on a machine that has nothing but a shell and apt.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
exec make "$@"
