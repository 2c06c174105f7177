#!/usr/bin/env bash
# Smoke test of the run command's window: a fresh kovra-standin, then
# kovra-window against it with --screenshot; passes when the window started,
# painted and was written as a PNG picture, and nothing the window started
# outlived it. The window runs without a session bus (none is named, no
# XDG_RUNTIME_DIR socket), where a bus client would autolaunch a dbus-launch
# and a dbus-daemon that stay with the X display after the window has gone.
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

# Every process the window starts inherits this mark, also one that leaves
# the run's session (a dbus-daemon starts a session of its own).
mark="KOVRA_SMOKE_RUN=$$-$RANDOM-$RANDOM"
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "$mark" setsid --wait \
  "$window" --standin "$work/standin/standin.json" --state-dir "$work/run" \
  --screenshot "$work/window.png" --settle-ms 300
left=()
for environ in /proc/[0-9]*/environ; do
  if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "$mark"; then
    pid="${environ#/proc/}"
    left+=("${pid%/environ}")
  fi
done
if [ "${#left[@]}" -gt 0 ]; then
  echo "the window left ${#left[@]} process(es) running after it closed:" >&2
  ps -o pid,sid,args -p "$(IFS=,; echo "${left[*]}")" >&2 || true
  kill -9 "${left[@]}" 2>/dev/null || true
  exit 1
fi
[ "$(head -c 8 "$work/window.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || {
  echo "no PNG picture was written" >&2
  exit 1
}
# The run's keys stayed in its own folder, the owner's alone.
[ -s "$work/run/run-protector.key" ] || { echo "the run's key file is missing" >&2; exit 1; }
[ "$(stat -c %a "$work/run/run-protector.key")" = 600 ] || { echo "the run's key file is not owner-only" >&2; exit 1; }
[ "$(stat -c %a "$work/run")" = 700 ] || { echo "the run's state folder is not owner-only" >&2; exit 1; }
echo "window painted and saved"
