#!/usr/bin/env bash
# Pictures of the main window for comparing one change with the next by
# eye: a fresh kovra-standin, then kovra-window signed in with the demo
# account over a history of 20 sample tasks, saved as PNG files:
#   window-1024x680.png          the smallest window
#   window-1180x760-20-tasks.png the default size
#   window-1180x760-details.png  the default size with the newest task's
#                                detail drawer open, diagnostics expanded
#   window-scale2-1440x900.png   a 1440 x 900 screen at a scale of 2, the
#                                window at the size it opens with there
#                                (the picture is in device pixels)
# Each picture runs on its own Xvfb screen with the CJK fonts, in a state
# folder of its own.
#
# usage: scripts/screenshots.sh [OUTPUT_DIR]   (default: docs/screenshots)
# Needs a development build (scripts/build.sh dev) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-docs/screenshots}"
standin="$PWD/build/dev/tools/standin/kovra-standin"
window="$PWD/build/dev/tools/window/kovra-window"
for program in "$standin" "$window"; do
  [ -x "$program" ] || { echo "missing $program: run scripts/build.sh dev" >&2; exit 2; }
done
command -v xvfb-run >/dev/null || { echo "missing xvfb-run" >&2; exit 2; }
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/kovra-screenshots-XXXXXX")"
source "$PWD/scripts/lib/standin.sh"
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT

start_standin "$standin" "$work/standin" "$work/standin.log"

# picture NAME SCREEN [ENV...] -- [WINDOW OPTIONS...]
picture() {
  local name="$1" screen="$2"
  shift 2
  local environment=()
  while [ "$1" != "--" ]; do environment+=("$1"); shift; done
  shift
  env "${environment[@]}" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" \
    "$window" --standin "$work/standin/standin.json" --state-dir "$work/$name" --output "$work/$name-downloads" \
    --screenshot "$out/$name.png" --settle-ms 2500 --sign-in --sample-tasks 20 "$@"
  echo "$out/$name.png"
}

picture window-1024x680 1280x1024 -- --size 1024x680
picture window-1180x760-20-tasks 1280x1024 -- --size 1180x760
picture window-1180x760-details 1280x1024 -- --size 1180x760 --details
picture window-scale2-1440x900 1440x900 QT_SCALE_FACTOR=2 --
