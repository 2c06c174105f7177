#!/usr/bin/env bash
# Installs what is needed, builds both flavours and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# Both flavours build alike, so the second reuses the first one's objects;
# build/dev is the run command's build too (same folder, same type).
scripts/build.sh dev
scripts/build.sh packaged

export QT_QPA_PLATFORM=offscreen
status=0
echo "== development build tests"
ctest --test-dir build/dev --output-on-failure --timeout 600 -j "$(nproc)" -LE "xvfb|webengine" || status=1
# Widget tests that need a real display run under Xvfb.
echo "== development build tests on a real display (Xvfb)"
xvfb-run -a env QT_QPA_PLATFORM=xcb \
  ctest --test-dir build/dev --output-on-failure --timeout 600 -L xvfb || status=1
# Web views need a display and the browser engine's test flags, which are set
# for these tests only; each program shares one browser, so they run one at a
# time.
echo "== development build web-view tests (Xvfb)"
QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu" \
  xvfb-run -a ctest --test-dir build/dev --output-on-failure --timeout 600 -L webengine || status=1
echo "== packaged build tests"
ctest --test-dir build/packaged --output-on-failure --timeout 600 -j "$(nproc)" || status=1
exit $status
