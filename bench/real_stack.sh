#!/usr/bin/env bash
# The real speech stack with the random-weight model (tests/real_stack/lib.sh
# prepares it, or finds it prepared by `make test`), each figure against its
# baseline in the same run:
# - POST /generate of a 5-sentence paragraph (median of RUNS, default 5)
#   against KPipeline called in a plain Python script with the same model,
#   voice and text, the two taking turns (bench/real_stack/speech_timing.py);
# - the first audio of a streamed 20-sentence text against the bare first
#   segment (the first sentence alone through KPipeline);
# - a first start with a warm pip cache, launch to Ready, against the same
#   work by hand: python3.11 -m venv, pip's upgrade step, pip install of the
#   same lock, then importing the module and building its pipeline. Both take
#   a copy of the pip cache the prepared environment left; one run each.
#
#   bench/real_stack.sh [path/to/ostrel-server]   (default build-release/ostrel-server)
set -euo pipefail
cd "$(dirname "$0")/.."
real_stack_server_bin="${1:-build-release/ostrel-server}"
[[ -x "$real_stack_server_bin" ]] || cmake --build build-release --target ostrel-server >/dev/null
runs="${RUNS:-5}"
source bench/lib/result.sh
source tests/real_stack/lib.sh
work=$real_stack_work
prepare_real_stack >&2
python="$data/python-env/bin/python"
# "<what> <ostrel s> <plain s>" -> the figure in column $2 (2 Ostrel, 3 the script), in ms.
value() { awk -v key="$1" -v column="$2" '$1 == key { printf "%.1f", $column * 1000 }' "$work/timing.txt"; }

start_server "$work/server.log" "$data"
[[ $(wait_status 600) == ready ]] || { tail -20 "$work/server.log" >&2; exit 1; }
HF_HOME="$data/huggingface" HF_HUB_OFFLINE=1 python3 bench/real_stack/speech_timing.py "$base" "$runs" \
  "$python" >"$work/timing.txt" 2>"$work/timing.log" || { tail -20 "$work/timing.log" >&2; exit 1; }
stop_server
result "real stack: /generate of 5 sentences vs KPipeline" \
  "$(value paragraph 2)" "$(value paragraph 3)" ms "<=" 1.05
result "real stack: first streamed audio of 20 sentences vs the bare first segment" \
  "$(value first 2)" "$(value first 3)" ms "<=" 1.1

# A first start with the pip cache warm: hard links to the prepared one's, so
# neither side downloads and neither changes it.
warm_cache() { mkdir -p "$1" && cp -al "$data/python-cache/." "$1/" && rm -f "$1/requirements.sha256"; }
ostrel_data="$work/ostrel-data"
warm_cache "$ostrel_data/python-cache"
cp -al "$data/huggingface" "$ostrel_data/huggingface"
started=$(date +%s.%N)
start_server "$work/first-start.log" "$ostrel_data"
outcome=$(wait_status 3000)
ostrel_start=$(echo "$(date +%s.%N) - $started" | bc)
stop_server
[[ $outcome == ready ]] || { echo "first start: $outcome" >&2; tail -20 "$work/first-start.log" >&2; exit 1; }
rm -rf "$ostrel_data"

hand="$work/by-hand"
warm_cache "$hand/cache"
started=$(date +%s.%N)
(
  export PIP_CACHE_DIR="$hand/cache" PIP_NO_INPUT=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONUTF8=1 \
    HF_HOME="$data/huggingface" HF_HUB_OFFLINE=1
  unset PYTHONHOME PYTHONPATH VIRTUAL_ENV PIP_FIND_LINKS PIP_NO_INDEX
  /usr/bin/python3.11 -m venv "$hand/env"
  "$hand/env/bin/python" -m pip install --upgrade pip wheel
  "$hand/env/bin/python" -m pip install --no-warn-script-location -r "$real_stack_lock"
  "$hand/env/bin/python" -c "import sys; sys.path.insert(0, 'py'); import tts_module; tts_module.initialize_pipeline()"
) >"$work/by-hand.log" 2>&1 || { echo "the start by hand failed" >&2; tail -20 "$work/by-hand.log" >&2; exit 1; }
hand_start=$(echo "$(date +%s.%N) - $started" | bc)
rm -rf "$hand"
result "real stack: first start with a warm pip cache vs pip install of the lock by hand" \
  "$(printf '%.1f' "$ostrel_start")" "$(printf '%.1f' "$hand_start")" s "<=" 1.2
