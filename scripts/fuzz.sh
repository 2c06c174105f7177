#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang, libFuzzer and the
# address and undefined-behaviour sanitizers into build/fuzz, then runs one,
# several or all of them for a given time:
#
#   scripts/fuzz.sh [--time SECONDS] [--parallel N] [TARGET... | all]
#   scripts/fuzz.sh --list
#
# --time      seconds per target (default 600)
# --parallel  targets fuzzed at once (default 3; each uses one core)
#
# A run starts from the target's seed corpus (fuzz/corpus/<name>) and what
# earlier runs kept (build/fuzz/corpus/<name>, where new inputs go). Findings
# land in build/fuzz/findings/<name>/, each run's output in
# build/fuzz/logs/<name>.log. At the end a table gives executions, coverage
# and findings per target (also in build/fuzz/summary.txt); the exit status
# is 1 when anything was found. Reproduce a finding with
#   build/fuzz/fuzz/kovra_fuzz_<name> build/fuzz/findings/<name>/crash-...
# and keep a minimised copy in fuzz/corpus/<name> once it is fixed.
#
# clang and its runtime libraries come from Debian and are installed here,
# not by setup.sh: the ordinary build and CI do not need them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
parallel=3
targets=()
list_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    --list) list_only=1; shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

all_targets=()
for source in fuzz/*_fuzz.cpp; do
  name="$(basename "$source" _fuzz.cpp)"
  all_targets+=("$name")
done
if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${all_targets[@]}"
  exit 0
fi
if [ ${#targets[@]} -eq 0 ] || [ "${targets[0]}" = all ]; then
  targets=("${all_targets[@]}")
fi
for name in "${targets[@]}"; do
  if [ ! -f "fuzz/${name}_fuzz.cpp" ]; then
    echo "fuzz.sh: no target '$name' (see --list)" >&2
    exit 2
  fi
done

CLANG_VERSION=14
packages=(clang-$CLANG_VERSION libclang-rt-$CLANG_VERSION-dev)
missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "fuzz.sh: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build=build/fuzz
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
sanitizers="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="clang-$CLANG_VERSION" -DCMAKE_CXX_COMPILER="clang++-$CLANG_VERSION" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKOVRA_FUZZING=ON -DKOVRA_BUILD_TESTS=OFF >/dev/null
build_targets=()
for name in "${targets[@]}"; do build_targets+=("kovra_fuzz_$name"); done
cmake --build "$build" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target "${build_targets[@]}"

mkdir -p "$build/logs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
  local name="$1"
  local corpus="$build/corpus/$name" findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  # New inputs go to the first folder; the seeds in the repository stay as they are.
  "$build/fuzz/kovra_fuzz_$name" "$corpus" "fuzz/corpus/$name" \
    -max_total_time="$seconds" -print_final_stats=1 -max_len=16384 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" >"$build/logs/$name.log" 2>&1 || true
}

echo "fuzz.sh: ${#targets[@]} target(s), ${seconds} s each, ${parallel} at once"
started="$(date +%s)"
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzz.sh: fuzzing $name"
  run_target "$name" &
done
wait

# The last number that follows `pattern` in a log, or "?" when there is none
# (a run stopped by a finding prints no "Done" line).
last_number() {
  local pattern="$1" log="$2" value
  value="$( (grep -o "$pattern" "$log" 2>/dev/null || true) | tail -1 | grep -o '[0-9]*$' || true)"
  echo "${value:-?}"
}

# Built in this shell, not in a pipeline, so that found_any survives it.
found_any=0
summary="$build/summary.txt"
printf '%-24s %8s %14s %10s %8s %s\n' target seconds executions coverage features findings >"$summary"
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  findings="$(find "$build/findings/$name" -maxdepth 1 -type f -newermt "@$started" | wc -l)"
  [ "$findings" -gt 0 ] && found_any=1
  printf '%-24s %8s %14s %10s %8s %s\n' "$name" "$(last_number 'Done [0-9]* runs in [0-9]*' "$log")" \
    "$(last_number 'stat::number_of_executed_units: *[0-9]*' "$log")" "$(last_number 'cov: [0-9]*' "$log")" \
    "$(last_number 'ft: [0-9]*' "$log")" "$findings" >>"$summary"
done
cat "$summary"
exit "$found_any"
