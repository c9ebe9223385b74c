#!/usr/bin/env bash
# The factory's client against a bare QNetworkAccessManager (limit 1.2x per request), and
# MediaItem::fromJson of 10,000 results against Boost.JSON's parse of the same bytes (limit 3x).
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe app-api/bench_app_api "app-api: not built (app or test kit disabled)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
QT_QPA_PLATFORM=offscreen "$exe" --benchmark_min_time=1 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].removesuffix("/real_time"): b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def check(name, ours, peer, limit):
    ratio = runs[ours] / runs[peer]
    print(f"{name}: {ratio:.2f}x of the peer (limit {limit}x) {'ok' if ratio <= limit else 'OVER'}")
check("client per request", "Client_Factory", "Client_BareQNetworkAccessManager", 1.2)
check("fromJson of 10,000 results", "Records_MediaItemFromJson", "Records_BoostJsonParse", 3.0)
PY
