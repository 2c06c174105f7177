#!/usr/bin/env bash
# Sets up, builds and runs the program against a local stand-in of the Kovra
# service on 127.0.0.1, started for this run with a fresh state folder and
# stopped on exit. Nothing reaches the internet, the user's own state or the
# user's key store.
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY) it opens the program's
# window: sign in with the demo account printed below, paste share links,
# press the primary button. Without one it runs kovra-road, the same
# download road in the terminal, over three sample links.
#
# usage: scripts/run.sh [OUTPUT_DIR]     (default: ~/RororIzDownloads)
# Exit status: the window's, or kovra-road's (0 when every link was saved).
set -euo pipefail
cd "$(dirname "$0")/.."

output_dir="${1:-$HOME/RororIzDownloads}"

echo "== Setting up"
scripts/setup.sh
echo "== Building (development flavour)"
scripts/build.sh dev

build="$PWD/build/dev/tools"
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/kovra-run-XXXXXX")"
standin_pid=""
stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$run_dir"
}
trap stop_standin EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== Starting the local stand-in service"
# A new CA, key, accounts and media of its own; 16 MiB per original so that
# progress can be seen.
"$build/standin/kovra-standin" --state-dir "$run_dir/standin" --video-bytes $((16 * 1024 * 1024)) \
  >"$run_dir/standin.out" 2>"$run_dir/standin.log" &
standin_pid=$!
connection="$run_dir/standin/standin.json"
for _ in $(seq 300); do
  [ -s "$connection" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$run_dir/standin.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$connection" ] || { echo "the stand-in service did not start within 30 s" >&2; exit 1; }

# The stand-in's throwaway demo account, made for this run only.
python3 - "$connection" <<'PY'
import json, sys
info = json.load(open(sys.argv[1], encoding="utf-8"))
print(f"stand-in ready at {info['api_base_url']}")
print(f"demo account:  e-mail {info['demo_email']}   password {info['demo_password']}")
PY
echo "Output folder: $output_dir"
echo

status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== Opening the window (sign in with the demo account above; close the window to end)"
  "$build/window/kovra-window" --standin "$connection" --state-dir "$run_dir/state" \
    --output "$output_dir" || status=$?
else
  echo "== No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the download road in the terminal"
  "$build/road/kovra-road" --standin "$connection" --output "$output_dir" \
    "https://v.douyin.com/AbCdEfG/" \
    "https://v.douyin.com/HiJkLmN/" \
    "7.43 复制打开抖音，看看【Kovra 演示】的作品 https://v.douyin.com/OpQrStU/ 05/21 kVb:/" \
    || status=$?
fi
exit "$status"
