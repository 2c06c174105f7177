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
# Both flavours compile most files identically; with paths taken relative to
# the checkout, the second flavour's build reuses the first one's objects.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# KOVRA_BUILD_TYPE picks the CMake build type (RelWithDebInfo by default;
# the test script uses Check).
cmake -S . -B "build/$flavour" -G Ninja -DKOVRA_PACKAGED_BUILD="$packaged" \
  -DCMAKE_BUILD_TYPE="${KOVRA_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
# KOVRA_JOBS sets the parallelism (default: every core).
cmake --build "build/$flavour" -j "${KOVRA_JOBS:-$(nproc)}"
