#!/usr/bin/env bash
# The engine library must export exactly its fourteen C functions and nothing else.
set -euo pipefail
expected="zelvik_engine_close_session
zelvik_engine_convert_subtitle
zelvik_engine_free_string
zelvik_engine_init
zelvik_engine_invoke_resolver
zelvik_engine_list_sources
zelvik_engine_parse_iptv_m3u
zelvik_engine_prepare_mp4_stream
zelvik_engine_prepare_playlist_rewrite
zelvik_engine_resolve_source
zelvik_engine_select_fastest
zelvik_engine_shutdown
zelvik_engine_stats
zelvik_engine_sync_all"
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVviI]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"; diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "1 passed, 0 failed"
