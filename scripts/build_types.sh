#!/usr/bin/env bash
# Builds both flavours in every CMake build type with the project's
# defaults, as a packager would: only the build type and the flavour are
# set. Each build goes into build/types/<type>-<flavour>, all its targets,
# going on past a failure; the script prints per build whether it built and
# how many warnings and errors the compiler printed (its log beside it), and
# exits 1 when any build failed or printed a warning. Not part of CI: it
# compiles the project ten times (KOVRA_JOBS sets the parallelism).
#
# usage: scripts/build_types.sh [TYPE...]
# Default types: Debug Release RelWithDebInfo MinSizeRel Check.
set -euo pipefail
cd "$(dirname "$0")/.."

types=("$@")
[ ${#types[@]} -gt 0 ] || types=(Debug Release RelWithDebInfo MinSizeRel Check)

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

status=0
results=()
for type in "${types[@]}"; do
  for flavour in dev packaged; do
    packaged=OFF
    [ "$flavour" = packaged ] && packaged=ON
    dir="build/types/$type-$flavour"
    log="$dir.log"
    mkdir -p build/types
    built=built
    {
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DKOVRA_PACKAGED_BUILD="$packaged" &&
        cmake --build "$dir" -j "${KOVRA_JOBS:-$(nproc)}" -- -k 0
    } >"$log" 2>&1 || built=FAILED
    warnings="$(grep -c 'warning:' "$log" || true)"
    errors="$(grep -c 'error:' "$log" || true)"
    if [ "$built" != built ] || [ "$warnings" -gt 0 ]; then status=1; fi
    results+=("$(printf '%-15s %-9s %-7s %3s warnings %3s errors  %s' "$type" "$flavour" "$built" "$warnings" "$errors" "$log")")
    echo "${results[-1]}"
  done
done
echo
echo "== every build type"
printf '%s\n' "${results[@]}"
exit $status
