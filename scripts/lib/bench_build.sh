# The build folders a benchmark measures; sourced, not run. Every figure a
# benchmark prints is of an optimised build: the Check type (-O1) and Debug
# say nothing about the program users run.
#
#   bench_build TARGET...
# builds TARGET... in build/dev (the development flavour in Release, unless
# KOVRA_BUILD_TYPE says otherwise, which require_optimised_build then
# refuses): the folder a benchmark measures when it is given none.
#   require_optimised_build DIR
# exits the script with status 2, saying why, unless DIR was configured with
# an optimised build type (Release, RelWithDebInfo or MinSizeRel).
#   build_label DIR
# prints "DIR (TYPE)", for the figures' heading.

BENCH_BUILD_DIR=build/dev

bench_build() {
  scripts/build.sh dev "$@" >&2
}

build_type_of() {
  sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true
}

require_optimised_build() {
  local type
  type="$(build_type_of "$1")"
  case "$type" in
    Release | RelWithDebInfo | MinSizeRel) ;;
    *)
      echo "$1 is a ${type:-unknown} build: benchmark figures come from an optimised build" \
        "(scripts/build.sh dev, or a folder configured with -DCMAKE_BUILD_TYPE=Release or RelWithDebInfo)" >&2
      exit 2
      ;;
  esac
}

build_label() {
  echo "$1 ($(build_type_of "$1"))"
}
