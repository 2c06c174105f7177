#!/usr/bin/env bash
# Benchmark of the strict JSON reader: kovra-json-bench of each build folder
# reads arrays of 2,500 to 160,000 small objects, the same counts of plain
# numbers, of nested arrays and of long texts, and objects with that many
# members. Build folders are measured in turn, once per run, so a noisy
# machine hits them alike. Prints per build the median time of each
# document and its time per byte, then the targets: 20,000 objects at most
# 12x the time of 2,500 and at most 10x the time of 20,000 numbers, and the
# spread of the time per byte over the sizes of each shape (at most 2x).
# Beside each document it prints how our reader compares with the library's
# own document parser on the same text (where the build has that reference).
# It only prints figures; the tests do not run it.
#
# usage: scripts/bench_json.sh [--runs N] [--counts N,N,...] [--min-time S] [BUILD_DIR...]
# Each build folder must be an optimised development build with the target
# kovra_json_bench; without one, build/dev (Release) is built and
# measured.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench_build.sh

runs=3
counts="2500,5000,10000,20000,40000,80000,160000"
min_time=0.2
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --counts) counts="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
if [ ${#builds[@]} -eq 0 ]; then
  bench_build kovra_json_bench
  builds=("$PWD/$BENCH_BUILD_DIR")
fi
for build in "${builds[@]}"; do
  require_optimised_build "$build"
  echo "build: $(build_label "$build")"
  bench="$build/tools/json_bench/kovra-json-bench"
  [ -x "$bench" ] || { echo "missing $bench" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kovra-json-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  for index in "${!builds[@]}"; do
    "${builds[$index]}/tools/json_bench/kovra-json-bench" --counts "$counts" --benchmark_min_time="$min_time" \
      --benchmark_format=json --benchmark_out_format=json --benchmark_out="$work/$index-$run.json" >/dev/null
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$runs" "${builds[@]}" <<'PY'
import json, statistics, sys
work, runs, builds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for index, build in enumerate(builds):
    times, sizes, order = {}, {}, []
    for run in range(1, runs + 1):
        for result in json.load(open("%s/%d-%d.json" % (work, index, run)))["benchmarks"]:
            shape, count = result["name"].split("/")
            key = (shape, int(count))
            if key not in order:
                order.append(key)
            # Real time per iteration, in milliseconds (the tool reports in ms).
            times.setdefault(key, []).append(result["real_time"])
            sizes[key] = int(result["bytes"])
    median = {key: statistics.median(values) for key, values in times.items()}
    print("\nbuild %s (median of %d runs)" % (build, runs))
    per_byte = {key: median[key] * 1e6 / sizes[key] for key in median}
    # "library_<shape>" is the library's own document parser over the same
    # text: the floor of each shape, shown beside ours and left out of the targets.
    library = {key: value for key, value in median.items() if key[0].startswith("library_")}
    for key in library:
        del median[key], per_byte[key]
    order = [key for key in order if key not in library]
    shapes = list(dict.fromkeys(shape for shape, _ in order))
    print("%-14s %8s %10s %11s %12s %12s" % ("shape", "count", "bytes", "ms", "ns per byte", "x library"))
    for shape, count in order:
        floor = library.get(("library_" + shape, count))
        print("%-14s %8d %10d %11.3f %12.2f %12s" % (shape, count, sizes[(shape, count)], median[(shape, count)],
                                                     per_byte[(shape, count)],
                                                     "%.2f" % (median[(shape, count)] / floor) if floor else "-"))

    def ratio(a, b):
        return median[a] / median[b] if a in median and b in median else None

    checks = []
    grown = ratio(("objects", 20000), ("objects", 2500))
    if grown is not None:
        checks.append(("20,000 objects at most 12x the time of 2,500", grown <= 12, "%.1fx" % grown))
    against = ratio(("objects", 20000), ("numbers", 20000))
    if against is not None:
        checks.append(("20,000 objects at most 10x the time of 20,000 numbers", against <= 10, "%.1fx" % against))
    for shape in shapes:
        values = [v for (s, _), v in per_byte.items() if s == shape]
        spread = max(values) / min(values)
        checks.append(("time per byte of %s within 2x over its sizes" % shape, spread <= 2, "%.2fx" % spread))
    values = list(per_byte.values())
    print("time per byte over every shape and size: %.2f to %.2f ns (%.1fx)"
          % (min(values), max(values), max(values) / min(values)))
    for name, met, figure in checks:
        print("target: %s: %s (%s)" % (name, "met" if met else "NOT met", figure))
PY
