#!/usr/bin/env bash
# The run command's start-up over built programs (scripts/run.sh calls it
# after its build; the test kovra_run.reopen calls it twice): starts
# kovra-standin over STATE_DIR/standin, prints its address, its identity and
# the demo account, then opens kovra-window over STATE_DIR/window when a
# display is present, else runs kovra-road over three sample links
# (ROAD_OPTION... go to kovra-road). The stand-in stops when this ends.
#
# usage: scripts/run_session.sh BUILD_DIR STATE_DIR [OUTPUT_DIR [ROAD_OPTION...]]
# OUTPUT_DIR: where the files go (default ~/RororIzDownloads; the window
# keeps the folder last chosen in it unless one is given).
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: scripts/run_session.sh BUILD_DIR STATE_DIR [OUTPUT_DIR [ROAD_OPTION...]]" >&2; exit 2; }
tools="$(cd "$1" && pwd)/tools"
state_dir="$2"
output_dir="${3:-}"
shift $(( $# >= 3 ? 3 : 2 ))
road_options=("$@")

(umask 077 && mkdir -p "$state_dir")
chmod 700 "$state_dir"
# One run at a time over one state folder: two stand-ins would overwrite
# each other's state.
exec 9>"$state_dir/run.lock"
flock -n 9 || { echo "another run is using $state_dir" >&2; exit 1; }

source "$(dirname "$0")/lib/standin.sh"
trap stop_standin EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== Starting the local stand-in service"
connection="$state_dir/standin/standin.json"
# The file of an earlier run names its old port.
rm -f "$connection"
# 16 MiB per original, so that progress can be seen (KOVRA_RUN_VIDEO_BYTES
# sets another size for links not analysed before).
start_standin "$tools/standin/kovra-standin" "$state_dir/standin" "$state_dir/standin.log" \
  --video-bytes "${KOVRA_RUN_VIDEO_BYTES:-$((16 * 1024 * 1024))}"

python3 - "$connection" "$state_dir" <<'PY'
import json, sys
info = json.load(open(sys.argv[1], encoding="utf-8"))
print(f"stand-in ready at {info['api_base_url']}")
print(f"stand-in identity: key {info['key_id']} (SHA-256 {info['public_key_sha256'][:16]}), "
      f"CA SHA-256 {info['ca_sha256'][:16]}")
print(f"demo account:  e-mail {info['demo_email']}   password {info['demo_password']}")
print(f"state folder:  {sys.argv[2]} (kept between runs; scripts/run.sh --fresh starts afresh)")
PY

status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  output=()
  # The save folder chosen in the window stays unless one was given.
  if [ -n "$output_dir" ] || [ ! -d "$state_dir/window" ]; then
    output=(--output "${output_dir:-$HOME/RororIzDownloads}")
  fi
  echo "Output folder: ${output_dir:-as last chosen in the window (first run: $HOME/RororIzDownloads)}"
  echo
  echo "== Opening the window (sign in with the demo account above; close the window to end)"
  "$tools/window/kovra-window" --standin "$connection" --state-dir "$state_dir/window" "${output[@]}" || status=$?
else
  output_dir="${output_dir:-$HOME/RororIzDownloads}"
  echo "Output folder: $output_dir"
  echo
  echo "== No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the download road in the terminal"
  "$tools/road/kovra-road" --standin "$connection" --output "$output_dir" "${road_options[@]}" \
    "https://v.douyin.com/AbCdEfG/" \
    "https://v.douyin.com/HiJkLmN/" \
    "7.43 复制打开抖音，看看【Kovra 演示】的作品 https://v.douyin.com/OpQrStU/ 05/21 kVb:/" \
    || status=$?
fi
exit "$status"
