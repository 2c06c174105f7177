#!/usr/bin/env bash
# Benchmark of the batch rename engine: discovery and preview of 5,000 files
# (target: preview under 200 ms), then batches of 1,000 and 5,000 journaled
# renames and their undo on the file system of the given folder, each beside
# a reference loop of the same crash-safety class (renameat2 with
# RENAME_NOREPLACE and a synced append-only log line before and after each
# rename). Prints seconds and bytes written (from /proc/self/io) of both and
# the final journal's size (targets: a rename within 3x the reference loop,
# at most 10x the final journal written). It judges nothing and is not run
# by the tests.
#
# usage: scripts/bench_rename.sh [--build DIR] [--runs N] [FOLDER] [RENAME_FILES...]
# --build: the optimised build folder whose kovra-rename-bench is measured
# (default build/dev, built in Release when needed). FOLDER:
# where the files go (default the temporary folder; e.g. a folder on ext4,
# or /dev/shm for tmpfs). RENAME_FILES: batch sizes (default 1000 5000).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench_build.sh

build=""
runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [ -z "$build" ]; then
  bench_build kovra_rename_bench
  build="$BENCH_BUILD_DIR"
fi
require_optimised_build "$build"
bench="$(realpath "$build")/tools/rename_bench/kovra-rename-bench"
[ -x "$bench" ] || { echo "missing $bench: build the target kovra_rename_bench there" >&2; exit 2; }

base="${1:-${TMPDIR:-/tmp}}"
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 5000)
work="$(mktemp -d "$base/kovra-rename-bench-XXXXXX")"
work="$(realpath "$work")"
trap 'rm -rf "$work"' EXIT

echo "build: $(build_label "$build")"
echo "folder: $work ($(stat -f -c %T "$work")), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$work/run" 5000 5 "$runs" "${sizes[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
