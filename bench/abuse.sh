#!/usr/bin/env bash
# A bounded soak of the server on loopback: the headless host with a fast
# stand-in speech model, under one attack after the other (mixed routes under
# wrk, slow clients, HTTP/2 stream, reset and SETTINGS floods, disconnects
# mid-body and mid-response, 1,000 concurrent generations, a Wyoming streaming
# flood, a burst of 1,000 connections past the cap of 512). Prints one row per
# attack and the whole soak's RSS growth (target under 10%); fails when the
# host crashed, or when the Wyoming flood or the over-cap burst left a request
# without an answer.
# BUILD_DIR selects the build (default build-release); SECONDS_PER_ATTACK bounds each attack;
# ABUSE_ATTACKS="Wyoming,over-cap" runs only the attacks whose names contain one of its parts.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
SECONDS_PER_ATTACK=${SECONDS_PER_ATTACK:-10}

cmake --build "$BUILD_DIR" --target ostrel-headless >/dev/null

work=$(mktemp -d /tmp/ostrel-abuse.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The data directory in which the speech engine starts without installing
# anything: a virtual environment that sees the system's numpy and soundfile,
# the fast stand-in where pip would put kokoro, and the requirements marker.
data="$work/com.ostrel.tts"
mkdir -p "$data/python-cache"
/usr/bin/python3.11 -m venv --without-pip --system-site-packages "$data/python-env"
site="$data/python-env/lib/python3.11/site-packages"
cp -r bench/abuse/kokoro "$site/kokoro"
cp -r tests/fixtures/standin_model/torch "$site/torch"
# The marker holds the digest of the embedded list, which drops its final line break.
python3 -c 'import hashlib, sys; t = open(sys.argv[1], "rb").read(); t = t[:-1] if t.endswith(b"\n") else t
print(hashlib.sha256(t).hexdigest(), end="")' py/requirements.txt >"$data/python-cache/requirements.sha256"

python3 bench/abuse/soak.py "$BUILD_DIR/ostrel-headless" "$work" "$SECONDS_PER_ATTACK"
