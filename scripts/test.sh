#!/usr/bin/env bash
# Installs what is needed, builds both flavours and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# Both flavours build alike, so the second reuses the first one's objects;
# build/dev is the run command's build too (same folder, same type).
scripts/build.sh dev
scripts/build.sh packaged

# The suite's parts, as scripts/stress_tests.sh runs them too.
source scripts/lib/suite.sh
status=0
run_suite || status=1
exit $status
