#!/usr/bin/env bash
# Puts one text value into ZelvikTV's settings box (with the program closed), e.g.
#   scripts/set-setting.sh tmdb_read_token 'eyJ...'
#   scripts/set-setting.sh anilist_api_url https://graphql.anilist.co
# The box lives in ${XDG_DATA_HOME:-~/.local/share}/ZelvikTV/rovella_settings.db; ZELVIK_DATA_DIR
# names another folder (a test copy's, for example).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 KEY VALUE" >&2
  exit 2
fi
dir=${ZELVIK_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/ZelvikTV}
mkdir -p "$dir"
python3 - "$dir/rovella_settings.db" "$1" "$2" <<'PY'
import json, sqlite3, sys
path, key, value = sys.argv[1:]
db = sqlite3.connect(path)
db.execute("PRAGMA journal_mode=WAL")
db.execute("CREATE TABLE IF NOT EXISTS entries(k PRIMARY KEY NOT NULL, v TEXT NOT NULL) WITHOUT ROWID")
with db:
    db.execute("INSERT OR REPLACE INTO entries(k, v) VALUES (?, ?)", (key, json.dumps(value)))
db.close()
print(f"{key} set in {path}")
PY
