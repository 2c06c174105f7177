#!/usr/bin/env bash
# Installs what is needed, builds both flavours and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh dev
scripts/build.sh packaged

export QT_QPA_PLATFORM=offscreen
status=0
echo "== development build tests"
ctest --test-dir build/dev --output-on-failure --timeout 600 -j "$(nproc)" -LE xvfb || status=1
echo "== development build tests on a real display (Xvfb)"
xvfb-run -a env QT_QPA_PLATFORM=xcb \
  ctest --test-dir build/dev --output-on-failure --timeout 600 -L xvfb || status=1
echo "== packaged build tests"
ctest --test-dir build/packaged --output-on-failure --timeout 600 -j "$(nproc)" || status=1
exit $status
