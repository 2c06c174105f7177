# Starting and stopping kovra-standin from a script; sourced, not run.
#
#   start_standin PROGRAM STATE_DIR LOG_FILE [OPTION...]
# starts PROGRAM --state-dir STATE_DIR [OPTION...] in the background (its
# output discarded, its errors into LOG_FILE), remembers it for
# stop_standin and returns once STATE_DIR/standin.json is written; if the
# service ends first its log is shown and the script exits 1, and after 60 s
# (a slow machine under load starts it sooner) it says so and exits 1.
#   stop_standin
# stops the service started last, if any, and waits for it.

standin_pid=""

start_standin() {
  local program="$1" state_dir="$2" log_file="$3"
  shift 3
  "$program" --state-dir "$state_dir" "$@" >/dev/null 2>"$log_file" &
  standin_pid=$!
  for _ in $(seq 1200); do
    [ -s "$state_dir/standin.json" ] && return 0
    kill -0 "$standin_pid" 2>/dev/null || { cat "$log_file" >&2; exit 1; }
    sleep 0.05
  done
  echo "the stand-in service did not start within 60 s" >&2
  exit 1
}

stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=""
  fi
}
