#!/usr/bin/env bash
# Configures and builds one flavour: "dev" (default) or "packaged".
set -euo pipefail
cd "$(dirname "$0")/.."

flavour="${1:-dev}"
case "$flavour" in
  dev) packaged=OFF ;;
  packaged) packaged=ON ;;
  *) echo "usage: scripts/build.sh [dev|packaged]" >&2; exit 2 ;;
esac

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B "build/$flavour" -G Ninja -DKOVRA_PACKAGED_BUILD="$packaged" >/dev/null
cmake --build "build/$flavour" -j "$(nproc)"
