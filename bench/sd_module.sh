#!/usr/bin/env bash
# The speech-dispatcher module: time from SPEAK to its first 705 audio block
# for a 20-sentence text, against the stand-in model's time to speak the first
# sentence alone, alternating in one run (target <= 1.2x), both timed from the
# bench's side of a pipe and each started on an idle machine. The server is
# ostrel-server with the stand-in model in a throwaway data directory.
# Then a screen reader's traffic through Debian's speech-dispatcher (playing
# into a PulseAudio null sink), timed with its own Python client
# (bench/sd_module/screen_reader.py): a repeated short message to its first
# audio (target <= 5 ms), and a new message right after STOP against the
# stand-in speaking it alone (target <= 1.2x).
# BUILD_DIR selects the build (default build-release); ROUNDS the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
ROUNDS=${ROUNDS:-21}

cmake --build "$BUILD_DIR" --target ostrel-server sd_ostrel >/dev/null

work=$(mktemp -d /tmp/ostrel-sd-bench.XXXXXX)
server_pid=""
pulse_pid=""
speechd_pid=""
cleanup() {
  [[ -n "$speechd_pid" ]] && kill "$speechd_pid" 2>/dev/null || true
  [[ -n "$pulse_pid" ]] && kill "$pulse_pid" 2>/dev/null || true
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

# speech-dispatcher with the module, as a user enables it, in a private run directory.
run=$work/run
mkdir -p "$run" "$work/home" "$work/conf/modules" "$work/modules" "$work/logs"
chmod 700 "$run"
cp config/speechd/ostrel.conf "$work/conf/modules/ostrel.conf"
echo "OstrelPort $port" >>"$work/conf/modules/ostrel.conf"
ln -s "$PWD/$BUILD_DIR/sd_ostrel" "$work/modules/sd_ostrel"
cat >"$work/conf/speechd.conf" <<CONF
AudioOutputMethod "pulse"
AddModule "ostrel" "sd_ostrel" "ostrel.conf"
DefaultModule ostrel
CONF
export HOME=$work/home XDG_RUNTIME_DIR=$run PULSE_SERVER=unix:$run/pulse.sock
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
  -L "module-null-sink sink_name=ostrel_bench rate=24000 channels=1 format=s16le" \
  -L "module-native-protocol-unix socket=$run/pulse.sock auth-anonymous=1" 2>"$work/pulse.log" &
pulse_pid=$!
until [[ -S $run/pulse.sock ]]; do kill -0 "$pulse_pid" || { cat "$work/pulse.log" >&2; exit 1; }; sleep 0.1; done
XDG_DATA_HOME=$work speech-dispatcher -s -t 0 -C "$work/conf" -m "$work/modules" -L "$work/logs" \
  -c unix_socket -S "$run/speechd.sock" -P "$run/speechd.pid" >"$work/speechd.out" 2>&1 &
speechd_pid=$!
until [[ -S $run/speechd.sock ]]; do kill -0 "$speechd_pid" || { cat "$work/speechd.out" >&2; exit 1; }; sleep 0.1; done

out=$(/usr/bin/python3 bench/sd_module/screen_reader.py "$run/speechd.sock" "$venv/bin/python" "$ROUNDS")
repeated=$(awk '/^repeated/ {print $2}' <<<"$out")
interrupt=$(awk '/^interrupt/ {print $2}' <<<"$out")
segment=$(awk '/^segment/ {print $2}' <<<"$out")
echo "the stand-in's segment in this run: $segment ms"
result "speech-dispatcher client: a repeated short message to its first audio (BEGIN), vs 5 ms" \
  "$repeated" 5 ms "<=" 1.0
result "speech-dispatcher client: STOP then a new message to its first audio, vs the stand-in speaking it" \
  "$interrupt" "$segment" ms "<=" 1.2
