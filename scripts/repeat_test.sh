#!/usr/bin/env bash
# Runs chosen tests of one test program over and over in several copies at
# once, pinned to a few cores beside busy loops on the same cores, and
# counts the repetitions that failed: the check for a test whose verdict
# depends on how its threads interleave. Not part of CI.
#
# usage: scripts/repeat_test.sh [--cores N] [--copies C] [--busy B]
#                               [--build DIR] PROGRAM FILTER REPEAT
#
#   PROGRAM   a test program of the build, e.g. kovra_integration_tests
#   FILTER    a GoogleTest filter, e.g. 'TaskEngineAgainstStandin.*'
#   REPEAT    how many times each copy runs the filtered tests
#   --cores N   the first N cores this process may use (default 2)
#   --copies C  copies run at once (default 2)
#   --busy B    busy loops beside them (default N)
#   --build DIR the build folder (default build/dev; it is not built here)
#
# Tests run offscreen with their temporary files in /dev/shm when it exists.
# Each copy's output goes to build/repeat/PROGRAM-PID/copy-K.log; the failing tests'
# names and failure lines are printed. Exits 1 when any repetition failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/repeat_test.sh [--cores N] [--copies C] [--busy B] [--build DIR] PROGRAM FILTER REPEAT" >&2
  exit 2
}
source scripts/lib/cores.sh

cores_wanted=2
copies=2
busy=""
build=build/dev
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) [ $# -ge 2 ] || usage; cores_wanted="$2"; shift 2 ;;
    --copies) [ $# -ge 2 ] || usage; copies="$2"; shift 2 ;;
    --busy) [ $# -ge 2 ] || usage; busy="$2"; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; build="$2"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 3 ] || usage
program="$build/tests/$1"
filter="$2"
repeat="$3"
busy="${busy:-$cores_wanted}"
[[ "$copies" =~ ^[1-9][0-9]*$ && "$busy" =~ ^[0-9]+$ && "$repeat" =~ ^[1-9][0-9]*$ ]] || usage
cores="$(first_cores "$cores_wanted")" || usage
[ -x "$program" ] || { echo "no test program $program (build it first)" >&2; exit 2; }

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

taskset -cp "$cores" $$ >/dev/null
for _ in $(seq "$busy"); do
  bash -c 'while :; do :; done' &
  loops+=($!)
done

export QT_QPA_PLATFORM=offscreen
[ -d /dev/shm ] && export TMPDIR=/dev/shm
# A folder of this run's own, so that runs side by side (on other cores)
# keep their logs apart.
log_dir="build/repeat/$1-$$"
mkdir -p "$log_dir"
echo "repeat: $copies copies of $1 --gtest_filter='$filter', $repeat times each, beside $busy busy loops on cores $cores"
started=$SECONDS
copy_pids=()
for copy in $(seq "$copies"); do
  "$program" --gtest_filter="$filter" --gtest_repeat="$repeat" --gtest_brief=1 >"$log_dir/copy-$copy.log" 2>&1 &
  copy_pids+=($!)
done
status=0
failed_copies=0
for index in "${!copy_pids[@]}"; do
  if ! wait "${copy_pids[$index]}"; then
    status=1
    failed_copies=$(( failed_copies + 1 ))
  fi
done
stop_loops

# With --gtest_brief each failed test prints one "[  FAILED  ] Name (N ms)"
# line when it ends, besides the listing at the end of its repetition.
failures=0
for copy in $(seq "$copies"); do
  log="$log_dir/copy-$copy.log"
  count="$(grep -cE '^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$' "$log" || true)"
  failures=$(( failures + count ))
  if [ "$count" -gt 0 ]; then
    echo "copy $copy: $count failed repetition(s) of a test ($log):"
    grep -E 'Failure$|^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$' "$log" | sort | uniq -c | sed 's/^/  /' | head -20
  fi
done
# With --gtest_brief a repetition prints a "[  FAILED  ] Name (N ms)" line
# for each failed test and ends with "[==========] N tests from M test
# suites ran."; a copy that crashed or hung ended fewer.
read -r ended failed_repetitions < <(cat "$log_dir"/copy-*.log | awk '
  /^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$/ { failed = 1 }
  /^\[==========\] [0-9]+ tests? from .* ran\./ { ended++; if (failed) failures++; failed = 0 }
  END { print ended + 0, failures + 0 }')
echo "== $copies x $repeat repetitions in $(( SECONDS - started )) s: $(( ended - failed_repetitions )) passed, $failed_repetitions failed ($failures failed test run(s)), $(( copies * repeat - ended )) did not end; $failed_copies of $copies copies exited with a failure"
exit $status
