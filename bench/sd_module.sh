#!/usr/bin/env bash
# The speech-dispatcher module: time from SPEAK to its first 705 audio block
# for a 20-sentence text, against the stand-in model's time to speak the first
# sentence alone, alternating in one run (target <= 1.2x), both timed from the
# bench's side of a pipe and each started on an idle machine. The server is
# ostrel-server with the stand-in model in a throwaway data directory.
# BUILD_DIR selects the build (default build-release); ROUNDS the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
ROUNDS=${ROUNDS:-21}

cmake --build "$BUILD_DIR" --target ostrel-server sd_ostrel >/dev/null

work=$(mktemp -d /tmp/ostrel-sd-bench.XXXXXX)
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source bench/lib/result.sh

# A data directory in which speech starts without installing anything.
data=$work/com.ostrel.tts
venv=$data/python-env
mkdir -p "$data/python-cache"
/usr/bin/python3.11 -m venv --without-pip --system-site-packages "$venv"
site=$venv/lib/python3.11/site-packages
cp -r tests/fixtures/standin_model/kokoro tests/fixtures/standin_model/torch "$site/"
python3 -c 'import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], "rb").read().removesuffix(b"\n")).hexdigest(), end="")' \
  py/requirements.txt >"$data/python-cache/requirements.sha256"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
OSTREL_PYTHON_BIN=/usr/bin/python3.11 "$BUILD_DIR/ostrel-server" --data-dir "$data" --port "$port" \
  2>"$work/server.log" &
server_pid=$!
until grep -q "TTS pipeline initialized successfully" "$work/server.log" 2>/dev/null; do
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.2
done

out=$(python3 bench/sd_module/first_audio.py "$BUILD_DIR/sd_ostrel" "$port" "$venv/bin/python" "$ROUNDS")
first=$(awk '/^first_audio/ {print $2}' <<<"$out")
segment=$(awk '/^segment / {print $2}' <<<"$out")
echo "the stand-in's segment timed inside its own process: $(awk '/^segment_inside/ {print $2}' <<<"$out") ms"
result "sd_ostrel: SPEAK of 20 sentences to the first 705 audio block, vs the stand-in speaking the first sentence" \
  "$first" "$segment" ms "<=" 1.2
