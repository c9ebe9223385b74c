#!/usr/bin/env bash
# The local M3U parser against the engine's on 50,000 channels (limit 2x); a 5,000-show drama
# catalogue loaded by the service from a loopback origin, and its shows read, against Boost.JSON's
# parse of the same bytes (reported); a search with two genres and a sort over it (limit 16 ms,
# one frame of the UI thread).
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe app-sources/bench_app_sources "app-sources: not built (app or test kit disabled)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
QT_QPA_PLATFORM=offscreen "$exe" --benchmark_min_time=1 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].removesuffix("/real_time"): (b["real_time"], b["time_unit"])
        for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}
ms = {name: t * scale[unit] for name, (t, unit) in runs.items()}
def ratio(name, ours, peer, limit=None):
    r = ms[ours] / ms[peer]
    verdict = "" if limit is None else (" ok" if r <= limit else " OVER")
    print(f"{name}: {ms[ours]:.2f} ms, {r:.2f}x of the peer's {ms[peer]:.2f} ms" +
          ("" if limit is None else f" (limit {limit}x)") + verdict)
ratio("M3U, 50,000 channels, local parser vs the engine's", "M3u_Local", "M3u_Engine", 2.0)
ratio("drama catalogue, 5,000 shows read vs parsed", "Catalog_ReadShows", "Catalog_BoostJsonParse")
ratio("drama catalogue, 5,000 shows loaded by the service vs parsed", "Catalog_ServiceLoad", "Catalog_BoostJsonParse")
t = ms["Catalog_SearchTwoGenresSorted"]
print(f"search with two genres and a sort over 5,000 shows: {t:.2f} ms (limit 16 ms) {'ok' if t <= 16 else 'OVER'}")
PY
