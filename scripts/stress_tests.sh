#!/usr/bin/env bash
# Runs the whole test suite, as scripts/test.sh runs it (both flavours;
# offscreen, Xvfb and web-view tests), ROUNDS times (default 3) while BUSY
# busy loops (default twice the cores) compete for the cores, and lists the
# tests that failed in each round. A test whose verdict depends on the
# machine's load fails here. Not part of CI.
#
# usage: scripts/stress_tests.sh [ROUNDS] [BUSY]
#
# Builds both flavours first (before the loops start; KOVRA_JOBS sets the
# parallelism). Each round's output goes to build/stress/round-N.log. Exits 1
# when any round had a failing test. The busy loops end with the script,
# also when it is interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/stress_tests.sh [ROUNDS] [BUSY]" >&2
  exit 2
}
rounds="${1:-3}"
busy="${2:-$(( 2 * $(nproc) ))}"
[[ "$rounds" =~ ^[1-9][0-9]*$ && "$busy" =~ ^[0-9]+$ ]] || usage

scripts/build.sh dev
scripts/build.sh packaged

source scripts/lib/suite.sh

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
echo "stress: $rounds round(s) with $busy busy loops on $(nproc) cores"
failed_rounds=0
summary=()
for round in $(seq "$rounds"); do
  log="$log_dir/round-$round.log"
  started=$SECONDS
  echo "== round $round of $rounds (load average $(cut -d' ' -f1-3 /proc/loadavg)); output in $log"
  status=0
  run_suite >"$log" 2>&1 || status=$?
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

echo "== stress summary: $(( rounds - failed_rounds )) of $rounds round(s) passed with $busy busy loops"
printf '%s\n' "${summary[@]}"
[ "$failed_rounds" -eq 0 ]
