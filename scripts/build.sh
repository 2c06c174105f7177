#!/usr/bin/env bash
# Configures and builds one flavour's folder; with target names, only those
# targets (and what they need):
#   dev       build/dev: the development flavour, optimised (Release), which
#             the run command, the test command and the benchmarks share, so
#             whichever comes second compiles only what the first did not
#   packaged  build/packaged: the shipped flavour in Release, as a packager
#             builds it, so every test run proves the program users install;
#             with the dev folder in the same type, the compiler cache gives
#             it every object the two flavours share
# KOVRA_BUILD_TYPE sets another CMake build type for the folder (Check, -O1
# without debug information, compiles the quickest).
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
# the checkout, the second flavour's build (or another clone's) reuses the
# first one's objects.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
cmake -S . -B "build/$flavour" -G Ninja -DKOVRA_PACKAGED_BUILD="$packaged" \
  -DCMAKE_BUILD_TYPE="${KOVRA_BUILD_TYPE:-Release}" >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
# KOVRA_JOBS sets the parallelism (default: every core).
cmake --build "build/$flavour" -j "${KOVRA_JOBS:-$(nproc)}" "${targets[@]}"
