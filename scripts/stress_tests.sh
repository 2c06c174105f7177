#!/usr/bin/env bash
# Runs the whole test suite, as scripts/test.sh runs it (both flavours;
# offscreen, Xvfb and web-view tests), ROUNDS times (default 3) while BUSY
# busy loops (default twice the cores) compete for the cores, and lists the
# tests that failed in each round. A test whose verdict depends on the
# machine's load fails here. Not part of CI.
#
# usage: scripts/stress_tests.sh [--cores N] [--offscreen] [ROUNDS] [BUSY]
#
#   --cores N    pins the suite and its busy loops to the first N cores, as
#                on a machine of N cores: ctest then runs N tests at once,
#                and BUSY defaults to twice N
#   --offscreen  runs only the development build's offscreen tests, the bulk
#                of the suite and of its threads
#
# Builds both flavours first, on every core (before the loops start;
# KOVRA_JOBS sets the parallelism). Each round's output goes to
# build/stress/round-N.log. Exits 1 when any round had a failing test. The
# busy loops end with the script, also when it is interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/stress_tests.sh [--cores N] [--offscreen] [ROUNDS] [BUSY]" >&2
  exit 2
}
source scripts/lib/cores.sh
source scripts/lib/suite.sh

cores=""
part=run_suite
part_name="the whole suite"
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cores)
      [ $# -ge 2 ] || usage
      cores="$(first_cores "$2")" || usage
      shift 2
      ;;
    --offscreen)
      part=run_offscreen_part
      part_name="the offscreen tests"
      shift
      ;;
    -*) usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -le 2 ] || usage
rounds="${positional[0]:-3}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || usage

scripts/build.sh dev
scripts/build.sh packaged

if [ -n "$cores" ]; then
  # Everything started from here on (ctest, the tests, the busy loops)
  # inherits the pinning, and nproc counts only these cores.
  taskset -cp "$cores" $$ >/dev/null
fi
busy="${positional[1]:-$(( 2 * $(nproc) ))}"
[[ "$busy" =~ ^[0-9]+$ ]] || usage

loops=()
stop_loops() {
  if [ ${#loops[@]} -gt 0 ]; then
    kill "${loops[@]}" 2>/dev/null || true
    wait "${loops[@]}" 2>/dev/null || true
    loops=()
  fi
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT
trap 'stop_loops; exit 143' TERM

for _ in $(seq "$busy"); do
  # A shell that spins on the CPU and does nothing else.
  bash -c 'while :; do :; done' &
  loops+=($!)
done

log_dir=build/stress
mkdir -p "$log_dir"
where="$(nproc) cores"
[ -n "$cores" ] && where="$(nproc) cores ($cores)"
echo "stress: $rounds round(s) of $part_name with $busy busy loops on $where"
failed_rounds=0
summary=()
for round in $(seq "$rounds"); do
  log="$log_dir/round-$round.log"
  started=$SECONDS
  echo "== round $round of $rounds (load average $(cut -d' ' -f1-3 /proc/loadavg)); output in $log"
  status=0
  "$part" >"$log" 2>&1 || status=$?
  # ctest lists each part's failures under "The following tests FAILED:" as
  # "<number> - <name> (<reason>)"; the part is the last "== " line before.
  failures="$(awk '
    /^== / { part = substr($0, 4); listing = 0; next }
    /The following tests FAILED:/ { listing = 1; next }
    listing && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); print "  " part ": " $0; next }
    { listing = 0 }
  ' "$log")"
  # A part that failed without listing a test (a build folder missing, Xvfb
  # refusing to start) fails the round too.
  errors=""
  [ "$status" -ne 0 ] && [ -z "$failures" ] && errors="the suite failed without naming a test; see $log"
  took=$(( SECONDS - started ))
  if [ -z "$failures" ] && [ -z "$errors" ]; then
    line="round $round: passed in ${took} s"
  else
    failed_rounds=$(( failed_rounds + 1 ))
    line="round $round: FAILED in ${took} s"
    [ -n "$failures" ] && line+=$'\n'"$failures"
    [ -n "$errors" ] && line+=$'\n'"$(sed 's/^/  /' <<<"$errors")"
  fi
  echo "$line"
  summary+=("$line")
done
stop_loops

echo "== stress summary: $(( rounds - failed_rounds )) of $rounds round(s) passed with $busy busy loops on $where"
printf '%s\n' "${summary[@]}"
[ "$failed_rounds" -eq 0 ]
