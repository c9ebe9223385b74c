#!/usr/bin/env bash
# Ad stripping plus parsing of 8,000 cues against the pattern it replaces (ours must be faster),
# and the audio transform of a 10,000-segment playlist (limit 16 ms, one UI frame) beside
# copying its lines.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe app-stream-text/bench_app_stream_text "app-stream-text: not built (app disabled)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$exe" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_out="$out" \
  --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ours, peer = runs["StripAndParse_Ours"], runs["StripAndParse_PatternItReplaces"]
print(f"strip + parse 8,000 cues: {ours:.2f} ms, the replaced pattern {peer:.0f} ms ({peer / ours:.0f}x) "
      f"{'ok' if ours < peer else 'OVER'}")
t, c = runs["AudioTransform_10000Segments"], runs["CopyLines_10000Segments"]
print(f"audio transform of 10,000 segments: {t:.2f} ms (limit 16 ms; copying the lines {c:.2f} ms, "
      f"{t / c:.1f}x) {'ok' if t < 16 else 'OVER'}")
PY
