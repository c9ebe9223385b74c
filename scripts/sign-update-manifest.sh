#!/usr/bin/env bash
# Signs an update manifest for the feed: writes <manifest>.sig, the base64 of the detached
# Ed25519 signature over the manifest's exact bytes, which the app checks with its pinned key
# (the build setting ZELVIK_UPDATE_PUBLIC_KEY). The private key never enters the repository.
#   scripts/sign-update-manifest.sh <private-key.pem> <version.json>
set -euo pipefail
key=${1:?usage: sign-update-manifest.sh <private-key.pem> <version.json>}
manifest=${2:?usage: sign-update-manifest.sh <private-key.pem> <version.json>}
openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" | base64 -w0 > "$manifest.sig"
