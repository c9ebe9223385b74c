#!/usr/bin/env bash
# Live TV search over 50,000 channels per keystroke, and sports league / live-only filtering over
# 2,000 events, each with the model update the grid reads: medians against the 16.7 ms of a
# 60 Hz frame, beside a bare scan of the same data in the same run.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe library-live/bench_library_live "library-live: not built (app disabled)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
QT_QPA_PLATFORM=offscreen "$exe" --benchmark_min_time=1 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].removesuffix("/real_time"): b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def check(name, ours, bare, budget=16.7):
    t = runs[ours]
    print(f"{name}: {t:.2f} ms per step ({t / runs[bare]:.1f}x the bare scan's {runs[bare]:.2f} ms), "
          f"budget {budget} ms {'ok' if t <= budget else 'OVER'}")
check("Live TV search, 50,000 channels", "Iptv_KeystrokeWithModelUpdate", "Iptv_BareScan")
check("sports filters, 2,000 events", "Sports_FilterWithModelUpdate", "Sports_BareScan")
PY
