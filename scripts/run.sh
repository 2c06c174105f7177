#!/usr/bin/env bash
# Sets up, builds what the run needs and runs the program against a local
# stand-in of the Kovra service on 127.0.0.1. Nothing reaches the internet,
# the user's own program state or the user's key store.
#
# The run keeps its state in one folder, ${XDG_STATE_HOME:-~/.local/state}/kovra-run:
# the stand-in's keys, certificates, accounts, quota and media, and the
# window's session, history, recovery records and keys. Closing the window
# during a download and running the command again brings the unfinished
# task back and resumes it. --fresh removes the folder first.
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY) it opens the program's
# window: sign in with the demo account printed below, paste share links,
# press the primary button. Without one it runs kovra-road, the same
# download road in the terminal, over three sample links.
#
# usage: scripts/run.sh [--fresh] [OUTPUT_DIR]     (default: ~/RororIzDownloads)
# Exit status: the window's, or kovra-road's (0 when every link was saved).
set -euo pipefail
cd "$(dirname "$0")/.."

fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi
case "${1:-}" in
  -*) echo "usage: scripts/run.sh [--fresh] [OUTPUT_DIR]" >&2; exit 2 ;;
esac
output_dir="${1:-}"
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/kovra-run"

echo "== Setting up"
scripts/setup.sh
# Only the programs the run starts; build/dev and its build type are the
# test command's too, so neither command compiles a file the other did.
echo "== Building the run's programs (development flavour)"
scripts/build.sh dev kovra-standin kovra_window kovra_road

if [ "$fresh" = 1 ]; then
  echo "== Starting afresh: removing $state_dir"
  rm -rf "$state_dir"
fi
exec scripts/run_session.sh build/dev "$state_dir" "$output_dir"
