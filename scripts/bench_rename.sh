#!/usr/bin/env bash
# Benchmark of the batch rename engine: discovery and preview of 5,000 files
# (target: preview under 200 ms), then a batch of 1,000 renames and its undo,
# each rename with its two synced journal writes. Prints the figures of
# kovra-rename-bench; it judges nothing and is not run by the tests.
#
# usage: scripts/bench_rename.sh [FOLDER] [PREVIEW_FILES] [RENAME_FILES] [PREVIEW_RUNS] [RENAME_RUNS]
# Defaults: a fresh folder in the temporary folder (use a folder on the disk
# to measure, e.g. on ext4; /dev/shm shows the engine without disk syncs),
# 5000 files, 1000 renames, 5 preview runs, 1 rename run.
# Needs a development build (scripts/build.sh dev).
set -euo pipefail
cd "$(dirname "$0")/.."

bench="$PWD/build/dev/tools/rename_bench/kovra-rename-bench"
[ -x "$bench" ] || { echo "missing $bench: run scripts/build.sh dev" >&2; exit 2; }

base="${1:-${TMPDIR:-/tmp}}"
work="$(mktemp -d "$base/kovra-rename-bench-XXXXXX")"
work="$(realpath "$work")"
trap 'rm -rf "$work"' EXIT

echo "folder: $work ($(stat -f -c %T "$work"))"
"$bench" "$work/run" "${2:-5000}" "${3:-1000}" "${4:-5}" "${5:-1}"
