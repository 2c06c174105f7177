#!/usr/bin/env bash
# Throughput benchmark of the transfer engine: downloads the same file from
# one local nginx over TLS 1.3 with kovra-transfer-probe and with the curl
# command line, alternating, and prints the median throughput of each, their
# ratio, the probe's CPU seconds per GiB and its peak memory. Not run by the
# tests; it only prints figures.
#
# usage: scripts/bench_transfer.sh [RUNS] [SIZE_MIB] [OUTPUT_DIR]
# Defaults: 5 runs, 1024 MiB, a folder in the temporary folder. The output
# folder's file system counts: on a disk the engine hands the partial's pages
# to the disk while it downloads, which curl does not; a tmpfs folder
# (/dev/shm/...) shows the network path alone.
# Needs a development build (scripts/build.sh dev), nginx, curl, openssl and
# /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-5}"
size_mib="${2:-1024}"
output_dir="${3:-}"
probe="$PWD/build/dev/tools/transfer_probe/kovra-transfer-probe"
[ -x "$probe" ] || { echo "missing $probe: run scripts/build.sh dev" >&2; exit 2; }
for tool in /usr/sbin/nginx /usr/bin/curl /usr/bin/openssl /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kovra-bench-XXXXXX")"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  if [ -n "$output_dir" ]; then rm -f "$output_dir/bench.mp4" "$output_dir/curl.mp4"; fi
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
out="${output_dir:-$work/out}"
mkdir -p "$work/root" "$out"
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

# Prints "<wall seconds> <user+system seconds> <max RSS KiB>" of one command.
measure() {
  local report="$work/time.txt" start end
  start="$(date +%s.%N)"
  /usr/bin/time -v -o "$report" "$@" >/dev/null
  end="$(date +%s.%N)"
  awk -v wall="$(calc "$end - $start")" '
    /User time \(seconds\)/ { user = $NF }
    /System time \(seconds\)/ { sys = $NF }
    /Maximum resident set size/ { rss = $NF }
    END { printf "%.3f %.3f %d\n", wall, user + sys, rss }' "$report"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/probe.txt"
: >"$work/curl.txt"
# Each run starts with no dirty data of an earlier one left to write out.
for run in $(seq "$runs"); do
  rm -f "$out/bench.mp4" "$out/curl.mp4"
  sync
  measure "$probe" --ca-file "$work/ca.pem" --stem "bench" --expected-size "$size" "$url" "$out" >>"$work/probe.txt"
  cmp -s "$out/bench.mp4" "$work/root/media.mp4" || { echo "probe run $run: file differs" >&2; exit 1; }
  rm -f "$out/bench.mp4"
  sync
  measure curl -sS --http1.1 --cacert "$work/ca.pem" -o "$out/curl.mp4" "$url" >>"$work/curl.txt"
  echo "run $run: probe $(tail -1 "$work/probe.txt")  curl $(tail -1 "$work/curl.txt")  (wall s, cpu s, max RSS KiB)"
done

mib_per_s() { awk -v mib="$size_mib" '{ printf "%.1f\n", mib / $1 }'; }
probe_rate="$(cut -d' ' -f1 "$work/probe.txt" | mib_per_s | median)"
curl_rate="$(cut -d' ' -f1 "$work/curl.txt" | mib_per_s | median)"
probe_cpu="$(cut -d' ' -f2 "$work/probe.txt" | median)"
curl_cpu="$(cut -d' ' -f2 "$work/curl.txt" | median)"
probe_rss="$(cut -d' ' -f3 "$work/probe.txt" | sort -n | tail -1)"
gib="$(calc "$size_mib / 1024")"

echo
echo "file: $size_mib MiB over TLS 1.3 from nginx on 127.0.0.1, $runs runs each, alternating, into $(df --output=fstype "$out" | tail -1)"
printf 'probe median throughput: %s MiB/s\n' "$probe_rate"
printf 'curl  median throughput: %s MiB/s\n' "$curl_rate"
printf 'ratio probe/curl: %.3f\n' "$(calc "$probe_rate / $curl_rate")"
printf 'probe CPU seconds per GiB: %.2f (curl: %.2f)\n' "$(calc "$probe_cpu / $gib")" "$(calc "$curl_cpu / $gib")"
printf 'probe peak memory (max RSS): %.1f MiB\n' "$(calc "$probe_rss / 1024")"
