#!/usr/bin/env bash
# Signs the shipped resolver domains into app/assets/resolvers/v3/ with the production keys.
# The private keys never enter the repository: pass the folder that holds them.
#   scripts/sign-resolvers.sh <key-dir> [build-dir]
set -euo pipefail
keys=${1:?usage: sign-resolvers.sh <key-dir> [build-dir]}
build=${2:-build/default}
root=$(cd "$(dirname "$0")/.." && pwd)
sign="$root/$build/engine/tools/zelvik-sign"
out="$root/app/assets/resolvers/v3"
"$sign" --input "$root/scripts/resolvers/vod.json" --private-key "$keys/2026-01.private.pem" \
        --public-key "$keys/2026-01.public.pem" --out "$out"
"$sign" --input "$root/scripts/resolvers/sports.json" --private-key "$keys/sports-2026-01.private.pem" \
        --public-key "$keys/sports-2026-01.public.pem" --out "$out"
