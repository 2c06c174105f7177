#!/usr/bin/env bash
# Configures and builds one flavour: "dev" (default) or "packaged"; with
# target names, only those targets (and what they need).
#
# usage: scripts/build.sh [dev|packaged] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

flavour="${1:-dev}"
[ $# -gt 0 ] && shift
case "$flavour" in
  dev) packaged=OFF ;;
  packaged) packaged=ON ;;
  *) echo "usage: scripts/build.sh [dev|packaged] [TARGET...]" >&2; exit 2 ;;
esac

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
# Both flavours compile most files identically; with paths taken relative to
# the checkout, the second flavour's build reuses the first one's objects.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# KOVRA_BUILD_TYPE picks the CMake build type. The default, Check, is the
# one type of the run and the test commands: they share build/dev, so
# whichever comes second compiles only what the first did not.
cmake -S . -B "build/$flavour" -G Ninja -DKOVRA_PACKAGED_BUILD="$packaged" \
  -DCMAKE_BUILD_TYPE="${KOVRA_BUILD_TYPE:-Check}" >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
# KOVRA_JOBS sets the parallelism (default: every core).
cmake --build "build/$flavour" -j "${KOVRA_JOBS:-$(nproc)}" "${targets[@]}"
