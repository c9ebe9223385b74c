#!/usr/bin/env bash
# The proxy under wrk on loopback, against nginx serving the same file in the same run:
#   warm hits   - proxy answering from its warm cache   vs  nginx over plain HTTP
#   fetched     - proxy fetching each segment over TLS  vs  nginx over TLS, directly
# Both servers get two workers (the proxy's runtime has two). Throughput with 6 connections (the
# per-host limit of upstream requests), added latency with one.
# Usage: run.sh <build dir> [segment size in KiB, default 1024] [seconds per run, default 5]
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
size_kib=${2:-1024}
seconds=${3:-5}
server="$build_dir/bench/proxy/proxy_bench_server"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "proxy bench: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$server" ] || { echo "proxy bench: $server is not built (needs a build with tests)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { "$server" --free-port; }
http_port=$(free_port)
https_port=$(free_port)

mkdir -p "$work/www" "$work/logs"
head -c $((size_kib * 1024)) /dev/urandom > "$work/www/seg.ts"

"$server" "$work" "$https_port" &
pids+=($!)
for _ in $(seq 200); do [ -f "$work/urls" ] && break; sleep 0.05; done
[ -f "$work/urls" ] || { echo "proxy bench: the proxy did not start"; exit 1; }
cold_url=$(awk '$1=="cold"{print $2}' "$work/urls")
warm_url=$(awk '$1=="warm"{print $2}' "$work/urls")

cat > "$work/nginx.conf" <<CONF
user root;
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  types { video/mp2t ts; }
  server { listen 127.0.0.1:$http_port; root $work/www; }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
mkdir -p "$work/tmp"
nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null && break
  sleep 0.05
done

# Prints "<requests/s> <avg latency ms> <non-2xx count>".
measure() {
  local conns=$1 url=$2 out
  out=$(wrk -t "$(( conns < 2 ? 1 : 2 ))" -c "$conns" -d "${seconds}s" --latency "$url")
  echo "$out" | awk '
    /Requests\/sec:/ { rps = $2 }
    /^    Latency/ { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms/, "", v) } else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 } lat = v }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END { printf "%s %.3f %d\n", rps, lat, bad + 0 }'
}

echo "segment: ${size_kib} KiB, ${seconds} s per run, wrk on loopback"
read -r warm_rps _ warm_bad < <(measure 6 "$warm_url")
read -r nginx_rps _ nginx_bad < <(measure 6 "http://127.0.0.1:$http_port/seg.ts")
read -r cold_rps _ cold_bad < <(measure 6 "$cold_url")
read -r direct_rps _ direct_bad < <(measure 6 "https://127.0.0.1:$https_port/seg.ts")
read -r _ warm_lat _ < <(measure 1 "$warm_url")
read -r _ nginx_lat _ < <(measure 1 "http://127.0.0.1:$http_port/seg.ts")
read -r _ cold_lat _ < <(measure 1 "$cold_url")
read -r _ direct_lat _ < <(measure 1 "https://127.0.0.1:$https_port/seg.ts")

awk -v wr="$warm_rps" -v nr="$nginx_rps" -v cr="$cold_rps" -v dr="$direct_rps" \
    -v wl="$warm_lat" -v nl="$nginx_lat" -v cl="$cold_lat" -v dl="$direct_lat" \
    -v wb="$warm_bad" -v nb="$nginx_bad" -v cb="$cold_bad" -v db="$direct_bad" 'BEGIN {
  printf "%-34s %12s %14s %8s\n", "run", "requests/s", "latency (c=1)", "non-2xx"
  printf "%-34s %12.1f %11.3f ms %8d\n", "proxy, warm hit", wr, wl, wb
  printf "%-34s %12.1f %11.3f ms %8d\n", "nginx, plain HTTP", nr, nl, nb
  printf "%-34s %12.1f %11.3f ms %8d\n", "proxy, fetched from nginx over TLS", cr, cl, cb
  printf "%-34s %12.1f %11.3f ms %8d\n", "nginx over TLS, direct", dr, dl, db
  printf "warm hit / nginx:        %.2f  (target >= 1.00)\n", wr / nr
  printf "fetched-through / direct: %.2f  (target >= 0.70)\n", cr / dr
  printf "added latency, fetched:   %.3f ms per request\n", cl - dl
}'
