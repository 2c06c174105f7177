#!/usr/bin/env bash
# Throughput benchmark of the transfer engine against curl: one local nginx
# serves the same file over TLS 1.3, and each run has these legs, in an
# order that rotates from run to run:
#   engine    kovra-transfer-probe of each build folder given, into OUTPUT_DIR
#             (it publishes durably: the file's data is synced before the move)
#   curl      the curl command line into a file in OUTPUT_DIR
#   ceiling   the curl command line into /dev/null: the network path alone
# It prints each leg's median throughput, the ratios engine/curl and
# engine/ceiling, CPU seconds per GiB, peak memory, and the load average
# before, during and after. As a footnote it also prints curl's median
# throughput counting the sync of its file after it ends, which is what a
# durable curl download would take. Not run by the tests; it only prints.
#
# usage: scripts/bench_transfer.sh [RUNS] [SIZE_MIB] [OUTPUT_DIR] [BUILD_DIR...]
# Defaults: 5 runs, 1024 MiB, a folder in the temporary folder, build/dev
# (built in Release when needed). Every build folder must be an
# optimised build.
# Give two build folders to compare two builds in the same run, e.g.
#   scripts/bench_transfer.sh 5 1024 /srv/bench /work/baseline/build/dev build/rel
# The output folder's file system counts: a folder on a disk (ext4) shows the
# write and sync pattern, a tmpfs folder (/dev/shm/...) the network path and
# the copies. The served file lies in /dev/shm when there is one, so serving
# it never reads the disk. Every leg starts with no dirty data of an earlier
# one left to write out. Needs the probe built in each build folder
# (cmake --build BUILD_DIR --target kovra_transfer_probe), nginx, curl,
# openssl and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench_build.sh

runs="${1:-5}"
size_mib="${2:-1024}"
output_dir="${3:-}"
shift $(($# < 3 ? $# : 3))
build_dirs=("$@")
if [ ${#build_dirs[@]} -eq 0 ]; then
  bench_build kovra_transfer_probe
  build_dirs=("$BENCH_BUILD_DIR")
fi

probes=()
for build_dir in "${build_dirs[@]}"; do
  require_optimised_build "$build_dir"
  echo "build: $(build_label "$build_dir")"
  probe="$(cd "$build_dir" 2>/dev/null && pwd)/tools/transfer_probe/kovra-transfer-probe"
  [ -x "$probe" ] || { echo "missing $build_dir/tools/transfer_probe/kovra-transfer-probe" >&2; exit 2; }
  probes+=("$probe")
done
for tool in /usr/sbin/nginx /usr/bin/curl /usr/bin/openssl /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done

serve_root="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && serve_root=/dev/shm
work="$(mktemp -d "$serve_root/kovra-bench-XXXXXX")"
out="${output_dir:-$(mktemp -d "${TMPDIR:-/tmp}/kovra-bench-out-XXXXXX")}"
mkdir -p "$out"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  rm -f "$out/bench.mp4" "$out/bench.mp4.part" "$out/bench.mp4.part.meta" "$out/curl.mp4"
  if [ -z "$output_dir" ]; then rmdir "$out" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A throw-away CA and a certificate for 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=Kovra bench CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# The file starts like an MP4 file, so the engine accepts it as video.
mkdir -p "$work/root"
size=$((size_mib * 1024 * 1024))
{
  printf '\000\000\000\030ftypisom\000\000\002\000isomiso2'
  head -c $((size - 24)) /dev/urandom
} >"$work/root/media.mp4"

# A port that nothing listens on now.
port=""
for candidate in $(shuf -i 20000-60000 -n 50); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port="$candidate"; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  types { video/mp4 mp4; }
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.3;
    root $work/root;
    location / { }
  }
}
EOF
/usr/sbin/nginx -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$work/ca.pem" "https://127.0.0.1:$port/" 2>/dev/null && break
  sleep 0.1
done
url="https://127.0.0.1:$port/media.mp4"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# Prints "<wall seconds> <user+system seconds> <max RSS KiB>" of one command.
measure() {
  local report="$work/time.txt" start end
  start="$(now)"
  /usr/bin/time -v -o "$report" "$@" >/dev/null
  end="$(now)"
  awk -v wall="$(calc "$end - $start")" '
    /User time \(seconds\)/ { user = $NF }
    /System time \(seconds\)/ { sys = $NF }
    /Maximum resident set size/ { rss = $NF }
    END { printf "%.3f %.3f %d\n", wall, user + sys, rss }' "$report"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each leg starts from an empty output folder with nothing dirty to write out.
settle() {
  rm -f "$out/bench.mp4" "$out/bench.mp4.part" "$out/bench.mp4.part.meta" "$out/curl.mp4"
  sync
}

leg_engine() {
  local index="$1"
  settle
  measure "${probes[$index]}" --ca-file "$work/ca.pem" --stem "bench" --expected-size "$size" "$url" "$out" \
    >>"$work/engine$index.txt"
  cmp -s "$out/bench.mp4" "$work/root/media.mp4" || { echo "engine ${build_dirs[$index]}: file differs" >&2; exit 1; }
}

leg_curl() {
  local line start end
  settle
  line="$(measure curl -sS --http1.1 --cacert "$work/ca.pem" -o "$out/curl.mp4" "$url")"
  echo "$line" >>"$work/curl.txt"
  start="$(now)"
  sync --data "$out/curl.mp4"
  end="$(now)"
  calc "${line%% *} + $end - $start" >>"$work/curl_synced.txt"
  echo >>"$work/curl_synced.txt"
}

leg_ceiling() {
  settle
  measure curl -sS --http1.1 --cacert "$work/ca.pem" -o /dev/null "$url" >>"$work/ceiling.txt"
}

legs=()
for index in "${!probes[@]}"; do legs+=("engine $index"); done
legs+=("curl" "ceiling")

load_before="$(load)"
: >"$work/curl.txt"
: >"$work/curl_synced.txt"
: >"$work/ceiling.txt"
: >"$work/loads.txt"
for index in "${!probes[@]}"; do : >"$work/engine$index.txt"; done
for run in $(seq "$runs"); do
  count=${#legs[@]}
  for step in $(seq 0 $((count - 1))); do
    leg="${legs[$(((step + run - 1) % count))]}"
    case "$leg" in
      engine*) leg_engine "${leg#engine }" ;;
      curl) leg_curl ;;
      ceiling) leg_ceiling ;;
    esac
  done
  load | cut -d' ' -f1 >>"$work/loads.txt"
  summary="run $run:"
  for index in "${!probes[@]}"; do summary+=" engine$((index + 1)) $(tail -1 "$work/engine$index.txt") |"; done
  summary+=" curl $(tail -1 "$work/curl.txt") | ceiling $(tail -1 "$work/ceiling.txt") | load $(tail -1 "$work/loads.txt")"
  echo "$summary"
done
load_after="$(load)"

mib_per_s() { awk -v mib="$size_mib" '{ printf "%.1f\n", mib / $1 }'; }
rate() { cut -d' ' -f1 "$1" | mib_per_s | median; }
cpu_per_gib() { calc "$(cut -d' ' -f2 "$1" | median) / ($size_mib / 1024)"; }
peak_mib() { calc "$(cut -d' ' -f3 "$1" | sort -n | tail -1) / 1024"; }

curl_rate="$(rate "$work/curl.txt")"
ceiling_rate="$(rate "$work/ceiling.txt")"
synced_rate="$(grep . "$work/curl_synced.txt" | mib_per_s | median)"

echo
echo "file: $size_mib MiB over TLS 1.3 from nginx on 127.0.0.1, $runs runs, legs alternating," \
  "into $(df --output=fstype "$out" | tail -1) ($out)"
echo "load average (1, 5, 15 min): before $load_before; after $load_after;" \
  "1-min median over the runs $(median <"$work/loads.txt")"
echo "(wall s, cpu s, max RSS KiB per leg above; medians below; engine<N> is the N-th build folder)"
printf '%-10s %9s %9s %9s %10s %10s  %s\n' leg "MiB/s" "/curl" "/ceiling" "cpu s/GiB" "peak MiB" "build"
for index in "${!probes[@]}"; do
  engine_rate="$(rate "$work/engine$index.txt")"
  printf '%-10s %9.1f %9.3f %9.3f %10.2f %10.1f  %s\n' "engine$((index + 1))" "$engine_rate" \
    "$(calc "$engine_rate / $curl_rate")" "$(calc "$engine_rate / $ceiling_rate")" \
    "$(cpu_per_gib "$work/engine$index.txt")" "$(peak_mib "$work/engine$index.txt")" "${build_dirs[$index]}"
done
printf '%-10s %9.1f %9.3f %9.3f %10.2f %10.1f\n' curl "$curl_rate" 1 "$(calc "$curl_rate / $ceiling_rate")" \
  "$(cpu_per_gib "$work/curl.txt")" "$(peak_mib "$work/curl.txt")"
printf '%-10s %9.1f %9.3f %9.3f %10.2f %10.1f\n' ceiling "$ceiling_rate" "$(calc "$ceiling_rate / $curl_rate")" 1 \
  "$(cpu_per_gib "$work/ceiling.txt")" "$(peak_mib "$work/ceiling.txt")"
printf 'footnote: curl counting the sync of its file after it ends: %.1f MiB/s\n' "$synced_rate"
