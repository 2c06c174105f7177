#!/usr/bin/env bash
# Sets up, builds and runs the most complete part of the program's main job
# that exists: the window is not built yet, so this runs the download road
# through the program's task engine (sign-in, one submission of tasks, the
# stage walk, link analysis, transfer grant, resumable HTTPS download, safe
# publication) with the program's own components against a local stand-in
# of the service on 127.0.0.1. Nothing reaches the internet.
#
# usage: scripts/run.sh [OUTPUT_DIR]     (default: ~/RororIzDownloads)
# Exit status: kovra-road's (0 when every sample link was downloaded).
set -euo pipefail
cd "$(dirname "$0")/.."

output_dir="${1:-$HOME/RororIzDownloads}"

cat <<'NOTE'
== Kovra: what this run shows
The desktop window is not part of this build. This run exercises the
program's download road with its real components (sealed API client,
account session, task service, download manager, transfer engine) against
a local stand-in of the Kovra service on 127.0.0.1: it signs in with the
stand-in's demo account, submits three sample share links as one batch of
tasks, shows each task's stages and progress live while it is analysed and
its original video downloaded over HTTPS and published in the output
folder, then signs out.
NOTE
echo "Output folder: $output_dir"
echo

echo "== Setting up"
scripts/setup.sh
echo "== Building (development flavour)"
scripts/build.sh dev

standin="$PWD/build/dev/tools/standin/kovra-standin"
road="$PWD/build/dev/tools/road/kovra-road"

state_dir="$(mktemp -d "${TMPDIR:-/tmp}/kovra-standin-XXXXXX")"
standin_pid=""
stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$state_dir"
}
trap stop_standin EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== Starting the local stand-in service"
# A fresh state folder: a new CA, key and accounts, and media of its own,
# 16 MiB per original so that the progress line can be seen.
"$standin" --state-dir "$state_dir" --video-bytes $((16 * 1024 * 1024)) \
  >"$state_dir/standin.out" 2>"$state_dir/standin.log" &
standin_pid=$!

for _ in $(seq 300); do
  [ -s "$state_dir/standin.json" ] && break
  if ! kill -0 "$standin_pid" 2>/dev/null; then
    echo "the stand-in service stopped:" >&2
    cat "$state_dir/standin.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$state_dir/standin.json" ]; then
  echo "the stand-in service did not start within 30 s" >&2
  exit 1
fi
echo "stand-in service ready (its log: $state_dir/standin.log while it runs)"
echo

echo "== Running the download road"
status=0
"$road" --standin "$state_dir/standin.json" --output "$output_dir" \
  "https://v.douyin.com/AbCdEfG/" \
  "https://v.douyin.com/HiJkLmN/" \
  "7.43 复制打开抖音，看看【Kovra 演示】的作品 https://v.douyin.com/OpQrStU/ 05/21 kVb:/" \
  || status=$?
exit "$status"
