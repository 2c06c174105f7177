#!/usr/bin/env bash
# Benchmark of a long task history against the real key store: gnome-keyring
# in a private D-Bus session, a display of its own from Xvfb. For histories
# of 0, 100, 1,000 and 10,000 tasks (written once, by the first build's
# history probe, with a fingerprint key beside them) it starts
# kovra-window-bench with every protected file in the key store, pinned to
# two cores, and prints per build the median time from process start to the
# window's first paint, to the moment the whole history is listed (never
# before the first paint), the idle peak memory, the idle resident memory
# and the bytes the allocator hands out; from these the idle memory per
# 1,000 tasks beside the history file's bytes per task; and what 清空记录
# (once confirmed) costs the UI thread, until the event loop has run what
# the clear left it; then the time to save
# 1,000 new links from a fresh process; then, for histories of 1,000 and
# 10,000 tasks, the window's own history saves (kovra-window-bench
# --save-turns): the time one save costs the UI thread (the download page's
# flush) and the time until the file is replaced, for the first save after
# start and as the median of the later ones, and the memory after them
# (set beside the history file's bytes per task; the later saves' time to
# disk beside the first build folder's). Several build folders are
# measured alternately in one run, so a noisy machine hits them alike. Not
# run by the tests; it only prints figures.
#
# usage: scripts/bench_history.sh [--runs N] [--sizes "0 100 1000 10000"]
#                                 [--save-sizes "1000 10000"] [--save-turns N]
#                                 [--timeout SECONDS] [BUILD_DIR...]
# A run that passes the timeout (default 240 s) is reported as such, and that
# build is not started again for that size. Each build folder must be an
# optimised development build with the targets kovra_window_bench and
# kovra_history_probe; without one, build/dev (Release) is built
# and measured.
# Needs Xvfb, taskset, timeout, python3, dbus-run-session, dbus-send,
# gnome-keyring-daemon and secret-tool.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench_build.sh

runs=3
sizes="0 100 1000 10000"
save_sizes="1000 10000"
save_turns=15
run_timeout=240
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --save-sizes) save_sizes="$2"; shift 2 ;;
    --save-turns) save_turns="$2"; shift 2 ;;
    --timeout) run_timeout="$2"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
if [ ${#builds[@]} -eq 0 ]; then
  bench_build kovra_window_bench kovra_history_probe
  builds=("$PWD/$BENCH_BUILD_DIR")
fi
for build in "${builds[@]}"; do
  require_optimised_build "$build"
  for program in tools/window_bench/kovra-window-bench tools/history_probe/kovra_history_probe; do
    [ -x "$build/$program" ] || { echo "missing $build/$program" >&2; exit 2; }
  done
done
for tool in Xvfb taskset timeout python3 dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

# Everything below runs inside a private D-Bus session with its own keyring,
# so the user's key store is never touched.
if [ -z "${KOVRA_BENCH_SESSION:-}" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/kovra-history-bench-XXXXXX")"
  mkdir -p "$work/keyring-home" "$work/runtime"
  chmod 700 "$work/runtime"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK \
    -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    KOVRA_BENCH_SESSION="$work" HOME="$work/keyring-home" XDG_RUNTIME_DIR="$work/runtime" \
    dbus-run-session -- "$0" --runs "$runs" --sizes "$sizes" --save-sizes "$save_sizes" --save-turns "$save_turns" \
    --timeout "$run_timeout" "${builds[@]}" || status=$?
  rm -rf "$work"
  exit "$status"
fi

work="$KOVRA_BENCH_SESSION"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The keyring, unlocked (created on first use) with a throw-away password;
# it goes with the session bus.
printf '%s' 'throw-away-bench-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.05
done

# Xvfb picks a free display and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(head -n 1 "$work/display")"

for index in "${!builds[@]}"; do echo "build $index: $(build_label "${builds[$index]}")"; done
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# The histories, and a fingerprint key beside each, in the one keyring.
probe="${builds[0]}/tools/history_probe/kovra_history_probe"
for size in $(printf '%s\n' $sizes $save_sizes | sort -nu); do
  state="$work/histories/$size/.rudadazivuzireduv"
  mkdir -p "$state"
  [ "$size" -gt 0 ] && HOME="$work/histories/$size" "$probe" fill "$state/local_history.json" "$size"
  printf '%s' 'https://v.example.cn/bench' | HOME="$work/histories/$size" "$probe" fingerprint \
    "$state/history-fingerprint.key" >/dev/null
done

results="$work/results.txt"
: > "$results"
for size in $sizes; do
  history="$work/histories/$size/.rudadazivuzireduv/local_history.json"
  [ -f "$history" ] && echo "file 0 $size 0 $(stat -c %s "$history")" >> "$results"
done
declare -A timed_out=()
for run in $(seq "$runs"); do
  for size in $sizes; do
    for index in "${!builds[@]}"; do
      [ -n "${timed_out[$index-$size]:-}" ] && continue
      home="$work/run-home"
      rm -rf "$home"
      mkdir -p "$home"
      cp -a "$work/histories/$size/.rudadazivuzireduv" "$home/"
      start_ns="$(date +%s%N)"
      if line="$(HOME="$home" DISPLAY="$display" timeout "$run_timeout" taskset -c 0,1 \
          "${builds[$index]}/tools/window_bench/kovra-window-bench" --key-store --expect-tasks "$size" --clear \
          2>/dev/null)"; then
        echo "window $index $size $start_ns $line" >> "$results"
      else
        echo "window $index $size $start_ns timeout" >> "$results"
        timed_out[$index-$size]=1
      fi
    done
  done
  for size in $save_sizes; do
    for index in "${!builds[@]}"; do
      home="$work/run-home"
      rm -rf "$home"
      mkdir -p "$home"
      cp -a "$work/histories/$size/.rudadazivuzireduv" "$home/"
      if line="$(HOME="$home" DISPLAY="$display" timeout "$run_timeout" taskset -c 0,1 \
          "${builds[$index]}/tools/window_bench/kovra-window-bench" --key-store --expect-tasks "$size" \
          --idle-ms 500 --save-turns "$save_turns" 2>/dev/null)"; then
        echo "turns $index $size 0 $line" >> "$results"
      else
        echo "turns $index $size 0 timeout" >> "$results"
      fi
    done
  done
  for index in "${!builds[@]}"; do
    rm -rf "$work/save-home"
    mkdir -p "$work/save-home"
    if line="$(HOME="$work/save-home" timeout "$run_timeout" taskset -c 0,1 "${builds[$index]}/tools/history_probe/kovra_history_probe" \
        save-new "$work/save-home/local_history.json" 1000)"; then
      echo "save $index 1000 0 $line" >> "$results"
    else
      echo "save $index 1000 0 timeout" >> "$results"
    fi
  done
done

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" "$run_timeout" "${builds[@]}" <<'PY'
import json, statistics, sys
results, limit, builds = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
window, saves, turns, file_bytes = {}, {}, {}, {}
for row in open(results):
    kind, index, size, start, payload = row.rstrip("\n").split(" ", 4)
    key = (int(index), int(size))
    if kind == "file":
        file_bytes[int(size)] = int(payload)
        continue
    if kind == "turns":
        turns.setdefault(key, []).append(None if payload == "timeout" else json.loads(payload))
        continue
    if kind == "save":
        saves.setdefault(int(index), []).append(None if payload == "timeout" else json.loads(payload)["save_ms"])
        continue
    if payload == "timeout":
        window.setdefault(key, []).append(None)
        continue
    data = json.loads(payload)
    paint = (data["first_paint_ns"] - int(start)) / 1e9
    listed = (max(data["listed_ns"], data["first_paint_ns"]) - int(start)) / 1e9
    window.setdefault(key, []).append((paint, listed, data["peak_rss_kib"] / 1024, data["idle_rss_kib"] / 1024,
                                       data["idle_heap_kib"] / 1024, data.get("clear_ui_ms"),
                                       data.get("clear_call_ms")))

def median(values):
    return statistics.median(values) if values else None

# The median time to disk of the later saves, per build and size, so each
# build can be set beside the first one given (the code before a change).
later_disk = {}
for key, runs_of in turns.items():
    done = [t for t in runs_of if t is not None and t["ui_save_ms"]]
    later_disk[key] = median([v for t in done for v in t["save_total_ms"][1:] if v >= 0])

summary = {}
for index, build in enumerate(builds):
    print("\nbuild %s" % build)
    print("%8s  %14s  %14s  %14s  %14s  %14s  %14s  %s" % ("tasks", "first paint s", "listed s", "idle peak MiB",
                                                        "idle RSS MiB", "idle heap MiB", "clear UI ms", "runs"))
    for key in sorted(k for k in window if k[0] == index):
        done = [r for r in window[key] if r is not None]
        failed = len(window[key]) - len(done)
        paint = median([r[0] for r in done])
        listed = median([r[1] for r in done])
        peak = median([r[2] for r in done])
        rss = median([r[3] for r in done])
        heap = median([r[4] for r in done])
        clear = median([r[5] for r in done if r[5] is not None])
        clears = [r[5] for r in done if r[5] is not None]
        summary[key] = (paint, listed, peak, rss, heap, clear, max(clears) if clears else None)
        cell = lambda v, f: (f % v) if v is not None else "over %.0f s" % limit
        print("%8d  %14s  %14s  %14s  %14s  %14s  %14s  %d%s" % (
            key[1], cell(paint, "%.3f"), cell(listed, "%.3f"), cell(peak, "%.1f"), cell(rss, "%.1f"),
            cell(heap, "%.1f"), ("%.2f" % clear) if clear is not None else "-", len(done),
            (" (%d timed out)" % failed) if failed else ""))
    taken = [v for v in saves.get(index, []) if v is not None]
    save = median(taken)
    print("save 1,000 new links: %s" % (("%.0f ms (median of %d)" % (save, len(taken))) if save is not None
                                          else "over %.0f s" % limit))
    get = lambda size, field: (summary.get((index, size)) or (None,) * 7)[field]
    # Idle memory per task over the window without tasks, beside what the
    # history file holds per task.
    for size in sorted(s for (i, s) in summary if i == index and s > 0):
        if get(0, 3) is None or get(size, 3) is None:
            continue
        per_file = file_bytes.get(size, 0) / size
        growth = [(get(size, f) - get(0, f)) * 1024 * 1024 / size for f in (2, 3, 4)]
        print("idle memory per 1,000 tasks at %d tasks: peak %+.0f KiB, RSS %+.0f KiB, heap %+.0f KiB; history file "
              "%.0f bytes per task (RSS %.1fx, heap %.1fx of it)"
              % (size, growth[0] * 1000 / 1024, growth[1] * 1000 / 1024, growth[2] * 1000 / 1024, per_file,
                 growth[1] / per_file if per_file else 0.0, growth[2] / per_file if per_file else 0.0))
    checks = []
    if get(0, 0) and get(1000, 0):
        checks.append(("first paint with 1,000 tasks at most 1.2x none", get(1000, 0) <= 1.2 * get(0, 0),
                       "%.2fx" % (get(1000, 0) / get(0, 0))))
    if get(10000, 0):
        checks.append(("first paint with 10,000 tasks under 2 s", get(10000, 0) < 2.0, "%.3f s" % get(10000, 0)))
    if get(0, 2) and get(1000, 2):
        checks.append(("idle peak with 1,000 tasks at most 10 MiB above none", get(1000, 2) - get(0, 2) <= 10.0,
                       "%+.1f MiB" % (get(1000, 2) - get(0, 2))))
    if save is not None:
        checks.append(("saving 1,000 new links under 1 s", save < 1000.0, "%.0f ms" % save))
    if get(0, 3) is not None and get(10000, 3) is not None and file_bytes.get(10000):
        per_file = file_bytes[10000] / 10000
        growth = (get(10000, 3) - get(0, 3)) * 1024 * 1024 / 10000
        checks.append(("idle memory growth at 10,000 tasks at most 2x the history file's bytes per task",
                       growth <= 2 * per_file, "RSS %.0f bytes per task, %.1fx of %.0f" % (growth, growth / per_file,
                                                                                          per_file)))
    if get(10000, 5) is not None:
        checks.append(("清空记录 at 10,000 tasks at most 16 ms of UI thread", get(10000, 6) <= 16.0,
                       "median %.2f ms, worst %.2f ms" % (get(10000, 5), get(10000, 6))))
    # The window's saves: the first after start, and the later ones pooled over the runs.
    for key in sorted(k for k in turns if k[0] == index):
        done = [t for t in turns[key] if t is not None and t["ui_save_ms"]]
        if not done:
            print("window saves, %d tasks: no run finished" % key[1])
            continue
        first_ui = median([t["ui_save_ms"][0] for t in done])
        first_total = median([t["save_total_ms"][0] for t in done])
        later_ui = [v for t in done for v in t["ui_save_ms"][1:]]
        later_total = [v for t in done for v in t["save_total_ms"][1:] if v >= 0]
        saved = median([t["saved_rss_kib"] / 1024 for t in done if "saved_rss_kib" in t])
        saved_heap = median([t["saved_heap_kib"] / 1024 for t in done if "saved_heap_kib" in t])
        after = ""
        if saved is not None and saved_heap is not None and get(0, 3) is not None:
            after = "; memory after the saves per 1,000 tasks over none: RSS %+.0f KiB, heap %+.0f KiB" % (
                (saved - get(0, 3)) * 1024 * 1000 / key[1], (saved_heap - get(0, 4)) * 1024 * 1000 / key[1])
        print("window saves, %d tasks: UI thread first %.2f ms, later median %.2f ms (max %.2f ms); "
              "on disk after: first %.0f ms, later median %.0f ms (%d runs, %d later saves)%s"
              % (key[1], first_ui, median(later_ui) or 0.0, max(later_ui or [0.0]), first_total,
                 median(later_total) or 0.0, len(done), len(later_ui), after))
        if key[1] == 10000:
            worst = max([t["ui_save_ms"][0] for t in done] + later_ui)
            checks.append(("UI thread per save at 10,000 tasks at most 16 ms", worst <= 16.0,
                           "worst %.2f ms" % worst))
            if saved is not None and get(0, 3) is not None and file_bytes.get(10000):
                per_file = file_bytes[10000] / 10000
                growth = (saved - get(0, 3)) * 1024 * 1024 / 10000
                checks.append(("memory growth after the saves at 10,000 tasks at most 2x the history file's bytes "
                               "per task", growth <= 2 * per_file,
                               "RSS %.0f bytes per task, %.1fx of %.0f" % (growth, growth / per_file, per_file)))
            first = later_disk.get((0, 10000))
            if index > 0 and first and later_disk.get(key):
                checks.append(("median time to disk of a save at 10,000 tasks at most 2x the first build's",
                               later_disk[key] <= 2 * first, "%.0f ms beside %.0f ms" % (later_disk[key], first)))
    for name, met, figure in checks:
        print("target: %s: %s (%s)" % (name, "met" if met else "NOT met", figure))
PY
