#!/usr/bin/env bash
# Start-up benchmark of the main window: starts kovra-window-bench (the
# program's own start-up with its task engine) RUNS times on one Xvfb
# display, pinned to two cores, and prints the median time from process
# start to the window's first paint and the median peak memory of the idle
# window. Target: first paint under 1.5 s on 2 cores. Not run by the tests;
# it only prints figures.
#
# usage: scripts/bench_window.sh [RUNS] [STANDIN_JSON] [BUILD_DIR]
# Defaults: 7 runs, the built-in (unreachable) hosts, build/dev (built in
# Release when needed). With a standin.json of a running
# kovra-standin the window's start-up exchanges go to the stand-in ("" for
# none). BUILD_DIR must be an optimised development build with
# kovra-window-bench. Needs Xvfb and taskset.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench_build.sh

runs="${1:-7}"
standin="${2:-}"
build_dir="${3:-}"
if [ -z "$build_dir" ]; then
  bench_build kovra_window_bench
  build_dir="$BENCH_BUILD_DIR"
fi
[ -d "$build_dir" ] || { echo "missing $build_dir" >&2; exit 2; }
require_optimised_build "$build_dir"
echo "build: $(build_label "$build_dir")"
bench="$(cd "$build_dir" && pwd)/tools/window_bench/kovra-window-bench"
[ -x "$bench" ] || { echo "missing $bench: build the target kovra_window_bench there" >&2; exit 2; }
for tool in Xvfb taskset python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kovra-window-bench-XXXXXX")"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# One display for every run, so that only the program's start-up is timed.
# The server picks a free display number and writes it once it accepts
# clients, so the runs never land on another X server of a shared machine.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
grep -q '^[0-9][0-9]*$' "$work/display" || { echo "Xvfb named no display within 10 s" >&2; exit 1; }
display=":$(head -n1 "$work/display")"

extra=()
[ -n "$standin" ] && extra=(--standin "$standin")
results="$work/results.txt"
: > "$results"
for run in $(seq "$runs"); do
  home="$work/home-$run"
  mkdir -p "$home"
  start_ns="$(date +%s%N)"
  line="$(HOME="$home" DISPLAY="$display" XDG_RUNTIME_DIR="$work" taskset -c 0,1 "$bench" "${extra[@]}" 2>/dev/null)"
  echo "$start_ns $line" >> "$results"
done

python3 - "$results" <<'PY'
import json, statistics, sys
paints, peaks = [], []
for row in open(sys.argv[1]):
    start, payload = row.split(" ", 1)
    data = json.loads(payload)
    paints.append((data["first_paint_ns"] - int(start)) / 1e9)
    peaks.append(data["peak_rss_kib"] / 1024)
print("runs: %d" % len(paints))
print("first paint, s: median %.3f  min %.3f  max %.3f" % (statistics.median(paints), min(paints), max(paints)))
print("idle peak memory, MiB: median %.1f" % statistics.median(peaks))
print("target: first paint under 1.5 s on 2 cores: %s" % ("met" if statistics.median(paints) < 1.5 else "NOT met"))
PY
