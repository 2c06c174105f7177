#!/usr/bin/env bash
# Builds the core and test programs with a sanitizer and runs the tests whose
# names match a ctest regular expression:
#
#   scripts/sanitize.sh thread  'AnalysisSchedul|BatchTurns'
#   scripts/sanitize.sh address 'Session' kovra_services_tests
#
# "thread" builds into build/tsan (-fsanitize=thread), "address" into
# build/asan (-fsanitize=address,undefined). The programs to build follow
# the regular expression; kovra_services_tests and kovra_integration_tests
# when none is named. KOVRA_JOBS sets the build's parallelism (default 4).
# Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/sanitize.sh thread|address REGEX [TEST_PROGRAM...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
sanitizer="$1"
regex="$2"
shift 2
case "$sanitizer" in
  thread)
    dir=build/tsan
    flags="-fsanitize=thread"
    ;;
  address)
    dir=build/asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
    ;;
  *) usage ;;
esac
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(kovra_services_tests kovra_integration_tests)
# Every test requires the run's shared test keys, made by this fixture program.
targets+=(kovra_test_keys)

export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen

# The sanitizers' shadow memory needs a fixed address layout on kernels with
# wide address randomisation; the test discovery at build time runs the
# programs too, so the build runs under the same setting.
no_aslr=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi

# The instrumented compiler warns about its own instrumentation (atomic
# fences under ThreadSanitizer), so warnings do not fail this build.
cmake -S . -B "$dir" -G Ninja -DKOVRA_PACKAGED_BUILD=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOVRA_WARNINGS_AS_ERRORS=OFF \
  -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
"${no_aslr[@]}" cmake --build "$dir" -j "${KOVRA_JOBS:-4}" --target "${targets[@]}"
"${no_aslr[@]}" ctest --test-dir "$dir" -R "$regex" -j "${KOVRA_JOBS:-4}" --output-on-failure --no-tests=error
