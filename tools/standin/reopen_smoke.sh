#!/usr/bin/env bash
# The run command's start-up without a display, twice over one state folder
# (scripts/run_session.sh with the built stand-in and kovra-road): the second
# run must sign in with the same account against the same stand-in identity
# (key id and fingerprints, CA fingerprint) and find the quota the first run
# left; the stand-in's keys and state stay owner-only.
# usage: reopen_smoke.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/kovra-reopen-XXXXXX")"
trap 'rm -rf "$work"' EXIT
state="$work/state"

fail() { echo "FAILED: $*" >&2; exit 1; }
line_of() { grep -m1 "^$2" "$1" || fail "no line \"$2\" in $1"; }
day_in_utc8() { TZ=Asia/Shanghai date +%F; }

start_day="$(day_in_utc8)"
for run in 1 2; do
  env -u DISPLAY -u WAYLAND_DISPLAY KOVRA_RUN_VIDEO_BYTES=$((1024 * 1024)) "$source_dir/scripts/run_session.sh" "$build_dir" "$state" "$work/out" \
    --no-pauses >"$work/run$run.txt" 2>&1 || { cat "$work/run$run.txt" >&2; fail "run $run exited with $?"; }
done
end_day="$(day_in_utc8)"

identity1="$(line_of "$work/run1.txt" "stand-in identity:")"
identity2="$(line_of "$work/run2.txt" "stand-in identity:")"
[ "$identity1" = "$identity2" ] || fail "the stand-in's identity changed: $identity1 / $identity2"
echo "$identity2"

signed_in1="$(line_of "$work/run1.txt" "登录成功：")"
signed_in2="$(line_of "$work/run2.txt" "登录成功：")"
account() { echo "$1" | sed 's/^登录成功：\([^ ]*\) · .*/\1/'; }
[ "$(account "$signed_in1")" = "demo@kovra.test" ] || fail "run 1 signed in as: $signed_in1"
[ "$(account "$signed_in2")" = "$(account "$signed_in1")" ] || fail "run 2 signed in as: $signed_in2"
echo "$signed_in2"

# What the first run left is what the second finds (unless the daily quota
# was reset in between, at midnight in UTC+8).
if [ "$start_day" = "$end_day" ]; then
  left1="$(line_of "$work/run1.txt" "剩余额度：" | sed 's/^剩余额度：\([^·]*\) · .*/\1/;s/ *$//')"
  quota2="$(echo "$signed_in2" | sed 's/^登录成功：[^ ]* · //')"
  [ "$left1" = "$quota2" ] || fail "run 1 left \"$left1\", run 2 found \"$quota2\""
fi
grep -q "^完成：3/3" "$work/run2.txt" || fail "run 2 did not save every link"

mode() { stat -c %a "$1"; }
[ "$(mode "$state")" = 700 ] || fail "the state folder is not owner-only"
[ "$(mode "$state/standin")" = 700 ] || fail "the stand-in's state folder is not owner-only"
for file in "$state"/standin/standin-state.json "$state"/standin/*_private.pem "$state"/standin/tls/*.key; do
  [ "$(mode "$file")" = 600 ] || fail "$file is not owner-only ($(mode "$file"))"
done
echo "the second run signed in with the same account against the same stand-in"
