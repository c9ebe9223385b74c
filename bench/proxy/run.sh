#!/usr/bin/env bash
# The proxy under wrk on loopback, against nginx serving the same file in the same run. Every
# pair uses the same file, the same wrk connections (6, the per-host limit of upstream requests)
# with one wrk thread each, so that wrk is not what limits either side, and the same TLS (nginx's
# defaults; wrk and the proxy both negotiate TLS 1.2 ECDHE-ECDSA-AES256-GCM with the test CA's
# P-256 certificate):
#   warm hit   - proxy answering from its warm cache          vs  nginx over plain HTTP (sendfile)
#   fetched    - proxy fetching each segment from nginx (TLS) vs  nginx over TLS, directly
# wrk keeps its connections alive, to the proxy and to nginx alike, and so does the proxy
# upstream: a fetch goes on an idle connection of an earlier one when the hop's checked address
# and host match, else on a new one with a full handshake. For scale, the run also shows nginx
# over TLS with a new connection per request ("Connection: close"; wrk resumes its TLS session
# on each of them, an abbreviated handshake).
# Both servers get two workers (the proxy's runtime has two). nginx listens with `reuseport`, so
# the kernel spreads the connections over its workers (without it one worker may accept them
# all); each round shows each worker's CPU seconds in every nginx run, and a round where a worker
# idled (under a tenth of the workers' CPU) is thrown out of the ratios and said. Each round
# measures the pairs back to back; the ratios are the medians over the kept rounds, as the load
# of a shared machine drifts.
# Added latency is measured with one connection. Beside the rates, the run shows each server's
# CPU time per request (user and system, from /proc), which a loaded machine disturbs far less
# than the rates: for nginx its workers', for the proxy its own (a fetch's upstream TLS included,
# the nginx behind it not), and wrk's own. With 1 MiB bodies wrk spends two to three times a
# server's CPU on each warm hit (it reads 8 KiB at a time), so where the cores free for the run
# are fewer than wrk's threads and the servers' workers together, the warm-hit rates of both
# servers meet at what wrk can read, and the CPU per request is what tells the servers apart.
# So each round also measures the warm hits with each server's threads on one CPU of their own and
# wrk on all the others (with 4 CPUs or more): there the server is what limits, and the rates
# compare what each server does with a CPU.
# With a baseline (a proxy_bench_server built before a change), each round also measures the
# baseline's warm hits and fetches right beside the build's, the two in turns, for a before and
# after from one run.
# Usage: run.sh <build dir> [segment size in KiB, default 1024] [seconds per run, default 5]
#               [rounds, default 3] [baseline proxy_bench_server]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
size_kib=${2:-1024}
seconds=${3:-5}
rounds=${4:-3}
baseline=${5:+$(realpath "$5")}
server="$build_dir/bench/proxy/proxy_bench_server"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "proxy bench: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
[ -x "$server" ] || { echo "proxy bench: $server is not built (needs a build with tests)"; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "proxy bench: no baseline at $5"; exit 1; }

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

# start_proxy <server> <dir> <nginx https port>: the proxy with its certificate and URLs in <dir>.
start_proxy() {
  local dir=$2
  mkdir -p "$dir"
  [ -e "$dir/www" ] || ln -s "$work/www" "$dir/www"
  "$1" "$dir" "$3" &
  pids+=($!)
  for _ in $(seq 200); do [ -f "$dir/urls" ] && break; sleep 0.05; done
  [ -f "$dir/urls" ] || { echo "proxy bench: the proxy did not start"; exit 1; }
}
start_proxy "$server" "$work" "$https_port"
proxy_pid=${pids[-1]}
cold_url=$(awk '$1=="cold"{print $2}' "$work/urls")
warm_url=$(awk '$1=="warm"{print $2}' "$work/urls")
base_server=""
if [ -n "$baseline" ]; then
  # Its own nginx port, as its test CA issues a certificate of its own.
  base_port=$(free_port)
  start_proxy "$baseline" "$work/base" "$base_port"
  base_pid=${pids[-1]}
  base_cold_url=$(awk '$1=="cold"{print $2}' "$work/base/urls")
  base_warm_url=$(awk '$1=="warm"{print $2}' "$work/base/urls")
  base_server="server {
    listen 127.0.0.1:$base_port ssl reuseport;
    ssl_certificate $work/base/cert.pem;
    ssl_certificate_key $work/base/key.pem;
    root $work/www;
  }"
fi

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
  server { listen 127.0.0.1:$http_port reuseport; root $work/www; }
  server {
    listen 127.0.0.1:$https_port ssl reuseport;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
  $base_server
}
CONF
mkdir -p "$work/tmp"
nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" &
pids+=($!)
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null && break
  sleep 0.05
done

# The CPU the one-CPU runs give their server (the last), and the others, for wrk.
cpus=$(nproc)
pin_cpu=""
if [ "$cpus" -ge 4 ]; then pin_cpu=$((cpus - 1)); fi
all_cpus=$(taskset -p $$ | awk '{ print $NF }')
wrk_prefix=()

# Prints "<requests/s> <avg latency ms> <non-2xx count> <wrk's CPU seconds>".
measure() {
  local conns=$1 url=$2 out used
  shift 2
  out=$("${wrk_prefix[@]}" wrk -t "$conns" -c "$conns" -d "${seconds}s" --latency "$@" "$url")
  # This subshell's children are the wrk run alone: "<user>m<s>s <system>m<s>s" (`times` run
  # here, as a subshell of its own would have no children).
  local record="$work/times.$BASHPID"
  times > "$record"
  used=$(tail -n 1 "$record")
  echo "$out" | awk -v used="$used" '
    function secs(t) { split(t, p, "m"); sub(/s$/, "", p[2]); return p[1] * 60 + p[2] }
    /Requests\/sec:/ { rps = $2 }
    /^    Latency/ { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms/, "", v) } else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 } lat = v }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END { split(used, u, " "); printf "%s %.3f %d %.3f\n", rps, lat, bad + 0, secs(u[1]) + secs(u[2]) }'
}

# cpu_ticks <pid...>: user and system clock ticks used so far by these processes.
cpu_ticks() {
  local p total=0
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    # The fields after the command name, which is in parentheses.
    total=$((total + $(sed 's/.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$total"
}
clock_ticks=$(getconf CLK_TCK)

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# summary <label> <ratios...>: the median and the rounds' values.
summary() {
  local label=$1
  shift
  printf "%-38s %.2f  (per round: %s)\n" "$label" "$(printf "%s\n" "$@" | median)" "$*"
}

direct_url="https://127.0.0.1:$https_port/seg.ts"
# Proof of work: every server hands out the segment's very bytes.
want=$(sha256sum < "$work/www/seg.ts" | cut -d' ' -f1)
for pair in "nginx http=http://127.0.0.1:$http_port/seg.ts" "nginx tls=$direct_url" "proxy warm=$warm_url" \
  "proxy fetched=$cold_url"; do
  got=$(curl -sk "${pair#*=}" | sha256sum | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    case $pair in nginx*) peer_failed "${pair%%=*} served other bytes than the segment" ;; esac
    echo "proxy bench: ${pair%%=*} served other bytes than the segment"
    exit 1
  fi
done
echo "proof: nginx http, nginx tls, the proxy warm and fetched each served the ${size_kib} KiB segment, sha256 ${want:0:16}..."
echo "segment: ${size_kib} KiB, ${seconds} s per run, ${rounds} rounds, wrk on loopback, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$baseline" ]; then
  printf "%-6s %10s %10s %10s %10s %10s %10s %13s %7s\n" round "warm hit" "base warm" "nginx http" \
    fetched "base fetch" "nginx tls" "tls new conn" non-2xx
else
  printf "%-6s %10s %10s %10s %10s %13s %7s\n" round "warm hit" "nginx http" fetched "nginx tls" \
    "tls new conn" non-2xx
fi
pin_rates=""
warm_ratios=() pin_ratios=() base_pin_ratios=() cold_ratios=() close_ratios=() base_warm_ratios=() base_cold_ratios=()
warm_gains=() cold_gains=()
warm_cpu=() nginx_cpu=() cold_cpu=() direct_cpu=() base_warm_cpu=() base_cold_cpu=()
warm_wrk=() nginx_wrk=() cold_wrk=() direct_wrk=()
# run_one <var> <url> [wrk options]: requests/s with 6 connections into <var>, the serving
# process's CPU milliseconds per request into <var>_cpu and wrk's into <var>_wrk; non-2xx
# answers are added to `bad`.
run_one() {
  local var=$1 url=$2 rps b client before after serving
  shift 2
  case $var in
    base_*) serving=("$base_pid") ;;
    warm_* | cold_*) serving=("$proxy_pid") ;;
    *) serving=($(cat "/proc/$nginx_pid/task/$nginx_pid/children")) ;;
  esac
  local p
  case $var in
    *_pin_*)
      for p in "${serving[@]}"; do taskset -a -p -c "$pin_cpu" "$p" >/dev/null; done
      wrk_prefix=(taskset -c "0-$((pin_cpu - 1))")
      ;;
  esac
  local per_before=() per=() total=0 idle="" i
  for p in "${serving[@]}"; do per_before+=("$(cpu_ticks "$p")"); done
  before=$(cpu_ticks "${serving[@]}")
  read -r rps _ b client < <(measure 6 "$url" "$@")
  after=$(cpu_ticks "${serving[@]}")
  case $var in
    nginx_* | direct_* | close_*)
      for i in "${!serving[@]}"; do
        per+=($(($(cpu_ticks "${serving[$i]}") - per_before[i])))
        total=$((total + per[-1]))
      done
      for i in "${per[@]}"; do [ $((i * 10)) -ge "$total" ] || idle=1; done
      workers_line+=" ${var%_rps} $(printf "%s\n" "${per[@]}" | awk -v hz="$clock_ticks" '{ printf "%s%.2f", (NR > 1 ? "/" : ""), $1 / hz }')"
      [ -z "$idle" ] || { unbalanced=1; workers_line+=" (a worker idled)"; }
      ;;
  esac
  if [ ${#wrk_prefix[@]} -gt 0 ]; then
    for p in "${serving[@]}"; do taskset -a -p "$all_cpus" "$p" >/dev/null; done
    wrk_prefix=()
  fi
  printf -v "$var" %s "$rps"
  printf -v "${var}_cpu" %s "$(awk -v t=$((after - before)) -v hz="$clock_ticks" -v r="$rps" -v s="$seconds" \
    'BEGIN { printf "%.3f", (r > 0 ? t * 1000 / hz / (r * s) : 0) }')"
  printf -v "${var}_wrk" %s "$(awk -v c="$client" -v r="$rps" -v s="$seconds" \
    'BEGIN { printf "%.3f", (r > 0 ? c * 1000 / (r * s) : 0) }')"
  bad=$((bad + b))
}
# run_pair <var> <url> <baseline var> <baseline url>: the build, and the baseline when there is
# one, in turns from round to round so that neither always goes first.
run_pair() {
  if [ -z "$baseline" ]; then
    run_one "$1" "$2"
  elif [ $((round % 2)) -eq 0 ]; then
    run_one "$3" "$4"
    run_one "$1" "$2"
  else
    run_one "$1" "$2"
    run_one "$3" "$4"
  fi
}
thrown=()
for round in $(seq "$rounds"); do
  bad=0
  unbalanced=""
  workers_line=""
  # Where this round's ratios start, to drop them when an nginx worker idled.
  kept=("${#warm_ratios[@]}" "${#pin_ratios[@]}" "${#cold_ratios[@]}" "${#close_ratios[@]}"
    "${#base_warm_ratios[@]}" "${#base_pin_ratios[@]}" "${#base_cold_ratios[@]}")
  run_pair warm_rps "$warm_url" base_warm_rps "${base_warm_url:-}"
  run_one nginx_rps "http://127.0.0.1:$http_port/seg.ts"
  if [ -n "$pin_cpu" ]; then
    run_pair warm_pin_rps "$warm_url" base_warm_pin_rps "${base_warm_url:-}"
    run_one nginx_pin_rps "http://127.0.0.1:$http_port/seg.ts"
    pin_ratios+=("$(ratio "$warm_pin_rps" "$nginx_pin_rps")")
    pin_rates+="$(printf "%.0f/%.0f " "$warm_pin_rps" "$nginx_pin_rps")"
    [ -z "$baseline" ] || base_pin_ratios+=("$(ratio "$base_warm_pin_rps" "$nginx_pin_rps")")
  fi
  run_pair cold_rps "$cold_url" base_cold_rps "${base_cold_url:-}"
  run_one direct_rps "$direct_url"
  run_one close_rps "$direct_url" -H "Connection: close"
  if [ -n "$baseline" ]; then
    printf "%-6s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %13.1f %7d\n" "$round" "$warm_rps" \
      "$base_warm_rps" "$nginx_rps" "$cold_rps" "$base_cold_rps" "$direct_rps" "$close_rps" "$bad"
    base_warm_ratios+=("$(ratio "$base_warm_rps" "$nginx_rps")")
    base_cold_ratios+=("$(ratio "$base_cold_rps" "$direct_rps")")
    warm_gains+=("$(ratio "$warm_rps" "$base_warm_rps")")
    cold_gains+=("$(ratio "$cold_rps" "$base_cold_rps")")
  else
    printf "%-6s %10.1f %10.1f %10.1f %10.1f %13.1f %7d\n" "$round" "$warm_rps" "$nginx_rps" \
      "$cold_rps" "$direct_rps" "$close_rps" "$bad"
  fi
  warm_cpu+=("$warm_rps_cpu") nginx_cpu+=("$nginx_rps_cpu") cold_cpu+=("$cold_rps_cpu")
  direct_cpu+=("$direct_rps_cpu")
  warm_wrk+=("$warm_rps_wrk") nginx_wrk+=("$nginx_rps_wrk") cold_wrk+=("$cold_rps_wrk")
  direct_wrk+=("$direct_rps_wrk")
  if [ -n "$baseline" ]; then base_warm_cpu+=("$base_warm_rps_cpu") base_cold_cpu+=("$base_cold_rps_cpu"); fi
  warm_ratios+=("$(ratio "$warm_rps" "$nginx_rps")")
  cold_ratios+=("$(ratio "$cold_rps" "$direct_rps")")
  close_ratios+=("$(ratio "$cold_rps" "$close_rps")")
  echo "       nginx workers' CPU s:$workers_line; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ -n "$unbalanced" ]; then
    echo "       round $round thrown out: an nginx worker idled"
    thrown+=("$round")
    warm_ratios=("${warm_ratios[@]:0:${kept[0]}}")
    pin_ratios=("${pin_ratios[@]:0:${kept[1]}}")
    cold_ratios=("${cold_ratios[@]:0:${kept[2]}}")
    close_ratios=("${close_ratios[@]:0:${kept[3]}}")
    base_warm_ratios=("${base_warm_ratios[@]:0:${kept[4]}}")
    base_pin_ratios=("${base_pin_ratios[@]:0:${kept[5]}}")
    base_cold_ratios=("${base_cold_ratios[@]:0:${kept[6]}}")
  fi
done
if [ ${#cold_ratios[@]} -eq 0 ]; then
  peer_failed "an nginx worker idled in every round (${thrown[*]})"
fi
[ ${#thrown[@]} -eq 0 ] || echo "rounds thrown out (an nginx worker idled): ${thrown[*]}; the ratios are over the others"
read -r _ warm_lat _ < <(measure 1 "$warm_url")
read -r _ nginx_lat _ < <(measure 1 "http://127.0.0.1:$http_port/seg.ts")
read -r _ cold_lat _ < <(measure 1 "$cold_url")
read -r _ direct_lat _ < <(measure 1 "$direct_url")

printf "latency (c=1): warm hit %.3f ms, nginx http %.3f ms, fetched %.3f ms, nginx tls %.3f ms\n" \
  "$warm_lat" "$nginx_lat" "$cold_lat" "$direct_lat"
if [ -n "$baseline" ]; then
  read -r _ base_cold_lat _ < <(measure 1 "$base_cold_url")
  printf "latency (c=1), baseline fetched: %.3f ms\n" "$base_cold_lat"
fi
summary "warm hit / nginx (target >= 1.10):" "${warm_ratios[@]}"
if [ -n "$pin_cpu" ]; then
  summary "warm hit / nginx, each on one CPU:" "${pin_ratios[@]}"
  printf "%-38s %s\n" "  (rates per round, proxy/nginx):" "$pin_rates"
fi
summary "fetched-through / direct (>= 0.80):" "${cold_ratios[@]}"
summary "fetched-through / direct, new conns:" "${close_ratios[@]}"
if [ -n "$baseline" ]; then
  summary "baseline warm hit / nginx:" "${base_warm_ratios[@]}"
  [ -z "$pin_cpu" ] || summary "baseline warm hit / nginx, one CPU:" "${base_pin_ratios[@]}"
  summary "baseline fetched-through / direct:" "${base_cold_ratios[@]}"
  summary "warm hit, build / baseline:" "${warm_gains[@]}"
  summary "fetched-through, build / baseline:" "${cold_gains[@]}"
fi
cpu_median() { printf "%.3f" "$(printf "%s\n" "$@" | median)"; }
printf "CPU ms per request (medians): warm hit %s, nginx http %s; fetched %s, nginx tls %s\n" \
  "$(cpu_median "${warm_cpu[@]}")" "$(cpu_median "${nginx_cpu[@]}")" \
  "$(cpu_median "${cold_cpu[@]}")" "$(cpu_median "${direct_cpu[@]}")"
printf "wrk's CPU ms per request (medians): warm hit %s, nginx http %s; fetched %s, nginx tls %s\n" \
  "$(cpu_median "${warm_wrk[@]}")" "$(cpu_median "${nginx_wrk[@]}")" \
  "$(cpu_median "${cold_wrk[@]}")" "$(cpu_median "${direct_wrk[@]}")"
if [ -n "$baseline" ]; then
  printf "CPU ms per request (medians), baseline: warm hit %s; fetched %s\n" \
    "$(cpu_median "${base_warm_cpu[@]}")" "$(cpu_median "${base_cold_cpu[@]}")"
fi
awk -v cl="$cold_lat" -v dl="$direct_lat" 'BEGIN { printf "added latency, fetched:               %.3f ms per request\n", cl - dl }'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
