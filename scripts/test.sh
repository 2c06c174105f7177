#!/usr/bin/env bash
# Installs what is needed, builds both flavours and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# Both flavours in Release: build/dev is the run command's build too (same
# folder, same type); build/packaged is the shipped program as a packager
# builds it, so that its tests prove the build users install, and it takes
# every object the flavours share from the compiler cache.
scripts/build.sh dev
scripts/build.sh packaged

# The suite's parts, as scripts/stress_tests.sh runs them too.
source scripts/lib/suite.sh
status=0
run_suite || status=1
exit $status
