# The whole test suite as scripts/test.sh runs it, over the builds in
# build/dev and build/packaged; sourced, not run.
#
#   run_suite
# runs its four parts in turn: the development build's tests offscreen, its
# display tests under Xvfb, its web-view tests under Xvfb with the browser
# engine's test flags, and the packaged build's tests. Each part starts with
# a line "== <part>"; returns 1 when any part failed. Sets QT_QPA_PLATFORM.
#   run_offscreen_part
# runs the first part alone (the bulk of the suite and of its threads).
#
# ctest runs as many tests at once as the process may use cores (nproc
# counts only the cores its affinity allows), so a run pinned to two cores
# runs two at a time, as a two-core machine does.

run_offscreen_part() {
  export QT_QPA_PLATFORM=offscreen
  echo "== development build tests"
  ctest --test-dir build/dev --output-on-failure --timeout 600 -j "$(nproc)" -LE "xvfb|webengine"
}

run_suite() {
  local status=0
  run_offscreen_part || status=1
  # Widget tests that need a real display run under Xvfb.
  echo "== development build tests on a real display (Xvfb)"
  xvfb-run -a env QT_QPA_PLATFORM=xcb \
    ctest --test-dir build/dev --output-on-failure --timeout 600 -L xvfb || status=1
  # Web views need a display and the browser engine's test flags, which are
  # set for these tests only; each program shares one browser, so they run
  # one at a time.
  echo "== development build web-view tests (Xvfb)"
  QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu" \
    xvfb-run -a ctest --test-dir build/dev --output-on-failure --timeout 600 -L webengine || status=1
  echo "== packaged build tests"
  ctest --test-dir build/packaged --output-on-failure --timeout 600 -j "$(nproc)" || status=1
  return $status
}
