#!/usr/bin/env bash
# Reading a 2,000-entry AniList collection against Boost.JSON's parse of the same bytes (limit
# 3x), and a refresh with a 20-item scrobble-queue drain against the same 21 requests sent one
# after another through the client (limit 1.2x).
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe anilist/bench_anilist "anilist: not built (app or test kit disabled)"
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
check("reading 2,000 entries", "Collection_Read", "Collection_BoostJsonParse", 3.0)
check("refresh and 20-item drain", "List_RefreshAndDrain", "List_TwentyOneRequests", 1.2)
PY
