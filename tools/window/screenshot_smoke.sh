#!/usr/bin/env bash
# Smoke test of the run command's window: a fresh kovra-standin, then
# kovra-window against it with --screenshot; passes when the window started,
# painted and was written as a PNG picture.
# usage: screenshot_smoke.sh KOVRA_STANDIN KOVRA_WINDOW
set -euo pipefail
standin="$1"
window="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/kovra-window-smoke-XXXXXX")"
source "$(dirname "$0")/../../scripts/lib/standin.sh"
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT

start_standin "$standin" "$work/standin" "$work/standin.log"

"$window" --standin "$work/standin/standin.json" --state-dir "$work/run" \
  --screenshot "$work/window.png" --settle-ms 300
[ "$(head -c 8 "$work/window.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || {
  echo "no PNG picture was written" >&2
  exit 1
}
# The run's keys stayed in its own folder, the owner's alone.
[ -s "$work/run/run-protector.key" ] || { echo "the run's key file is missing" >&2; exit 1; }
[ "$(stat -c %a "$work/run/run-protector.key")" = 600 ] || { echo "the run's key file is not owner-only" >&2; exit 1; }
[ "$(stat -c %a "$work/run")" = 700 ] || { echo "the run's state folder is not owner-only" >&2; exit 1; }
echo "window painted and saved"
