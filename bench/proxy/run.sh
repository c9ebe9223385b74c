#!/usr/bin/env bash
# The proxy under wrk on loopback, against nginx serving the same file in the same run. Every
# pair uses the same file, the same wrk threads and connections (6, the per-host limit of
# upstream requests), and the same TLS (nginx's defaults; wrk and the proxy both negotiate
# TLS 1.2 ECDHE-ECDSA-AES256-GCM with the test CA's P-256 certificate):
#   warm hit   - proxy answering from its warm cache          vs  nginx over plain HTTP (sendfile)
#   fetched    - proxy fetching each segment from nginx (TLS) vs  nginx over TLS, directly
# wrk keeps its connections alive, to the proxy and to nginx alike. The proxy itself opens a new
# connection, TLS handshake included, for every upstream request (nothing is pooled, each hop is
# pinned to freshly validated addresses), so the fetched pair compares a player going through
# the proxy with a player that reuses its connection to the origin. For scale, the run also
# shows nginx over TLS with a new connection per request ("Connection: close"); wrk resumes its
# TLS session on each of them (an abbreviated handshake), where every proxy fetch makes a full
# handshake with certificate verification.
# Both servers get two workers (the proxy's runtime has two). Each round measures the pairs back
# to back; the ratios are the medians over the rounds, as the load of a shared machine drifts.
# Added latency is measured with one connection.
# Usage: run.sh <build dir> [segment size in KiB, default 1024] [seconds per run, default 5]
#               [rounds, default 3]
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
size_kib=${2:-1024}
seconds=${3:-5}
rounds=${4:-3}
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
  shift 2
  out=$(wrk -t "$(( conns < 2 ? 1 : 2 ))" -c "$conns" -d "${seconds}s" --latency "$@" "$url")
  echo "$out" | awk '
    /Requests\/sec:/ { rps = $2 }
    /^    Latency/ { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms/, "", v) } else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 } lat = v }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END { printf "%s %.3f %d\n", rps, lat, bad + 0 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

direct_url="https://127.0.0.1:$https_port/seg.ts"
echo "segment: ${size_kib} KiB, ${seconds} s per run, ${rounds} rounds, wrk on loopback, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-6s %12s %12s %12s %12s %14s %8s\n" round "warm hit" "nginx http" fetched "nginx tls" "tls, new conn" non-2xx
warm_ratios=() cold_ratios=() close_ratios=()
for round in $(seq "$rounds"); do
  read -r warm_rps _ warm_bad < <(measure 6 "$warm_url")
  read -r nginx_rps _ nginx_bad < <(measure 6 "http://127.0.0.1:$http_port/seg.ts")
  read -r cold_rps _ cold_bad < <(measure 6 "$cold_url")
  read -r direct_rps _ direct_bad < <(measure 6 "$direct_url")
  read -r close_rps _ close_bad < <(measure 6 "$direct_url" -H "Connection: close")
  printf "%-6s %12.1f %12.1f %12.1f %12.1f %14.1f %8d\n" "$round" "$warm_rps" "$nginx_rps" "$cold_rps" \
    "$direct_rps" "$close_rps" $((warm_bad + nginx_bad + cold_bad + direct_bad + close_bad))
  warm_ratios+=("$(awk -v a="$warm_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')")
  cold_ratios+=("$(awk -v a="$cold_rps" -v b="$direct_rps" 'BEGIN { printf "%.2f", a / b }')")
  close_ratios+=("$(awk -v a="$cold_rps" -v b="$close_rps" 'BEGIN { printf "%.2f", a / b }')")
done
read -r _ warm_lat _ < <(measure 1 "$warm_url")
read -r _ nginx_lat _ < <(measure 1 "http://127.0.0.1:$http_port/seg.ts")
read -r _ cold_lat _ < <(measure 1 "$cold_url")
read -r _ direct_lat _ < <(measure 1 "$direct_url")

printf "latency (c=1): warm hit %.3f ms, nginx http %.3f ms, fetched %.3f ms, nginx tls %.3f ms\n" \
  "$warm_lat" "$nginx_lat" "$cold_lat" "$direct_lat"
printf "warm hit / nginx:                     %.2f  (target >= 1.00; per round: %s)\n" \
  "$(printf "%s\n" "${warm_ratios[@]}" | median)" "${warm_ratios[*]}"
printf "fetched-through / direct:             %.2f  (target >= 0.70; per round: %s)\n" \
  "$(printf "%s\n" "${cold_ratios[@]}" | median)" "${cold_ratios[*]}"
printf "fetched-through / direct, new conns:  %.2f  (for scale; per round: %s)\n" \
  "$(printf "%s\n" "${close_ratios[@]}" | median)" "${close_ratios[*]}"
awk -v cl="$cold_lat" -v dl="$direct_lat" 'BEGIN { printf "added latency, fetched:               %.3f ms per request\n", cl - dl }'
