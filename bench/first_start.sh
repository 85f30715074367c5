#!/usr/bin/env bash
# A first start against a package index on loopback, from launching the
# headless host to the answer of initialize_tts (Ready): virtual environment,
# pip's upgrade step, the requirements (the CPU build of a torch wheel by its
# address, as the lock names it, and a probe package), the speech module with the stand-in model.
# Baseline, in the same run: the same work by hand with the same interpreter
# and pip against the same index (python3 -m venv, pip install --upgrade pip
# wheel, pip install -r the same text, then importing the module and building
# its pipeline in a plain interpreter). Each side starts from an empty data
# directory and an empty pip cache. The figure is the median of RUNS runs
# (default 3), the two sides alternating.
#
#   bench/first_start.sh [path/to/ostrel-headless]   (default build-release/ostrel-headless)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
host="${1:-build-release/ostrel-headless}"
runs="${RUNS:-3}"
[[ -x "$host" ]] || cmake --build build-release --target ostrel-headless >/dev/null
source bench/lib/result.sh

work=$(mktemp -d /tmp/ostrel-first-start.XXXXXX)
server=""
cleanup() {
  if [[ -n "$server" ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

python=/usr/bin/python3
minor=$($python -c 'import sys; print(f"{sys.version_info.major}.{sys.version_info.minor}")')
wheel() { mkdir -p "$work/served/$1/$2" && $python tests/fixtures/python_env/make_wheel.py "$3" "$4" "$work/served/$1/$2" "$5"; }
wheel simple wheel wheel 0.0.1 0
wheel simple ostrel-probe ostrel_probe 1.0 20000000
wheel cpu torch torch 2.7.0+cpu 40000000
$python tests/fixtures/python_env/serve_dir.py "$work/served" "$work/port" &
server=$!
for _ in $(seq 100); do [[ -f "$work/port" ]] && break; sleep 0.05; done
index="http://127.0.0.1:$(cat "$work/port")"
printf 'torch @ %s/cpu/torch/torch-2.7.0%%2Bcpu-py3-none-any.whl\nostrel_probe==1.0' "$index" >"$work/requirements.txt"

# The stand-in speech package where pip would have put kokoro, for both sides.
prepare() {
  local site="$1/lib/python$minor/site-packages"
  mkdir -p "$site"
  cp -r tests/fixtures/standin_model/kokoro "$site/"
  echo /usr/lib/python3/dist-packages >"$site/debian-packages.pth"
}

now() { date +%s.%N; }

ostrel_once() {
  local data="$work/ostrel-$1"
  prepare "$data/com.ostrel.tts/python-env"
  mkdir -p "$work/cwd"
  local start end
  start=$(now)
  (cd "$work/cwd" && echo '{"id":1,"cmd":"initialize_tts","args":{}}' |
    env -u PYTHONHOME -u PYTHONPATH -u VIRTUAL_ENV -u PIP_FIND_LINKS -u PIP_NO_INDEX \
      XDG_DATA_HOME="$data" OSTREL_DEV_TREE=1 OSTREL_PYTHON_BIN=$python \
      OSTREL_REQUIREMENTS_FILE="$work/requirements.txt" \
      OSTREL_NVIDIA_DRIVER_FILE="$work/no-driver" PIP_INDEX_URL="$index/simple/" \
      "$root/$host" 2>"$work/ostrel-$1.log" | grep -q '"id":1,"ok"') ||
    { echo "first_start.sh: Ostrel's first start failed; see its log:" >&2; tail -20 "$work/ostrel-$1.log" >&2; exit 1; }
  end=$(now)
  echo "$end - $start" | bc
}

by_hand_once() {
  local data="$work/hand-$1"
  prepare "$data/env"
  local start end
  start=$(now)
  (
    export PIP_CACHE_DIR="$data/cache" PIP_INDEX_URL="$index/simple/" PIP_NO_INPUT=1 \
      PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONUTF8=1
    unset PYTHONHOME PYTHONPATH VIRTUAL_ENV PIP_FIND_LINKS PIP_NO_INDEX
    $python -m venv "$data/env"
    "$data/env/bin/python" -m pip install --upgrade pip wheel
    "$data/env/bin/python" -m pip install --no-warn-script-location -r "$work/requirements.txt"
    "$data/env/bin/python" -c "import sys; sys.path.insert(0, '$root/py'); import tts_module; tts_module.initialize_pipeline()"
  ) >"$work/hand-$1.log" 2>&1 || { echo "first_start.sh: the start by hand failed" >&2; tail -20 "$work/hand-$1.log" >&2; exit 1; }
  end=$(now)
  echo "$end - $start" | bc
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

ostrel_times=()
hand_times=()
for i in $(seq "$runs"); do
  ostrel_times+=("$(ostrel_once "$i")")
  hand_times+=("$(by_hand_once "$i")")
done
echo "Ostrel: ${ostrel_times[*]} s; by hand: ${hand_times[*]} s"
ostrel=$(printf '%s\n' "${ostrel_times[@]}" | median)
hand=$(printf '%s\n' "${hand_times[@]}" | median)
result "first start, launch to Ready" "$(printf '%.2f' "$ostrel")" "$(printf '%.2f' "$hand")" s "<=" 1.2
