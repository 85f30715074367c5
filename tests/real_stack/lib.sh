# The real speech stack as the tests and benchmarks use it: sourced by
# tests/real_stack/run.sh and bench/real_stack.sh, from the repository's root.
#
# What differs from a user's machine, because these machines reach PyPI but
# neither PyTorch's CPU index, GitHub nor the model hub:
# - the lock is linux-cuda.txt, PyTorch's default build from PyPI (the build a
#   machine with the NVIDIA driver gets; it runs on a CPU too). The development
#   tree's OSTREL_REQUIREMENTS_FILE names it; users never have that variable.
# - its spaCy English pipeline, a GitHub release file, is replaced by a stand-in
#   of the same name made here (make_spacy_standin.py), pinned by its own sha256;
# - the model is Kokoro's real architecture with random weights
#   (scripts/make_random_kokoro.py), laid out as the Hugging Face cache in the
#   data directory. It needs torch, so on a cold run it is made with the
#   environment's own interpreter once Ostrel's first start has installed it;
#   that first start then reports the model it could not download.
#
# The data directory is kept between runs under $OSTREL_TEST_CACHE (default
# ~/.cache/ostrel-tests), keyed by the digest of the test's lock and of the
# script that makes the model, so a warm run starts speaking at once.

real_stack_root=$PWD
real_stack_server_bin="${real_stack_server_bin:-build/ostrel-server}"
real_stack_cache="${OSTREL_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-tests}/real-stack"
real_stack_work=$(mktemp -d /tmp/ostrel-real-stack.XXXXXX)
server=""

stop_server() {
  if [[ -n "$server" ]]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
trap 'stop_server; rm -rf "$real_stack_work"' EXIT

# The stand-in spaCy pipeline, at a fixed place so that the lock naming it keeps its digest.
mkdir -p "$real_stack_cache/files"
real_stack_wheel=$(python3 tests/real_stack/make_spacy_standin.py "$real_stack_cache/files")
real_stack_lock="$real_stack_cache/files/linux-cuda-test.txt"
sed "s|^en-core-web-sm @ .*|en-core-web-sm @ file://$real_stack_wheel --hash=sha256:$(sha256sum "$real_stack_wheel" | cut -d' ' -f1)|" \
  py/lock/linux-cuda.txt >"$real_stack_lock.new"
mv "$real_stack_lock.new" "$real_stack_lock"
real_stack_key=$(cat "$real_stack_lock" scripts/make_random_kokoro.py | sha256sum | cut -c1-16)
data="$real_stack_cache/$real_stack_key/data"
# Only the newest environment is kept: each holds several gigabytes.
find "$real_stack_cache" -mindepth 1 -maxdepth 1 -type d ! -name files ! -name "$real_stack_key" \
  -exec rm -rf {} +
mkdir -p "$data"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
touch "$real_stack_work/nvidia-version"

# Starts ostrel-server on data directory $2 with its log in $1, through the
# command that follows, if any.
start_server() {
  local log="$1" dir="$2"
  shift 2
  env -u PYTHONHOME -u PYTHONPATH -u VIRTUAL_ENV -u PIP_FIND_LINKS -u PIP_NO_INDEX \
    OSTREL_DEV_TREE=1 OSTREL_REQUIREMENTS_FILE="$real_stack_lock" \
    OSTREL_NVIDIA_DRIVER_FILE="$real_stack_work/nvidia-version" HF_HUB_OFFLINE=1 \
    "$@" "$real_stack_root/$real_stack_server_bin" --data-dir "$dir" --port "$port" >"$log" 2>&1 &
  server=$!
}

# Waits up to $1 seconds for the server's status: "ready", "failed: <error>",
# "gone" or "timed out". It answers once its speech set-up has an outcome.
wait_status() {
  local deadline=$((SECONDS + $1)) answer
  while ((SECONDS < deadline)); do
    kill -0 "$server" 2>/dev/null || { echo gone; return; }
    if answer=$(curl -s --max-time 5 "$base/status"); then
      python3 -c 'import json, sys; s = json.loads(sys.argv[1])
print("ready" if s.get("tts_initialized") else "failed: " + str(s.get("tts_error")))' "$answer"
      return
    fi
    sleep 1
  done
  echo "timed out"
}

# Compilers and Python's headers out of reach, where this user may make a mount
# namespace: what the lock must install without.
compilers_hidden=()
if tests/real_stack/hidden.sh "$real_stack_work" -- true 2>/dev/null; then
  compilers_hidden=(tests/real_stack/hidden.sh /usr/lib/gcc /usr/lib/llvm-* /usr/include/python3* --)
else
  echo "real stack: no mount namespace for this user; compilers stay in reach" >&2
fi

# The environment and the model in $data: on a cold run through Ostrel's own
# first start, without a compiler.
prepare_real_stack() {
  echo "real stack: data directory $data"
  if [[ ! -f "$data/python-cache/requirements.sha256" ]]; then
    echo "== real stack: first start (installing from PyPI without a compiler)"
    local started=$SECONDS outcome
    start_server "$real_stack_work/first-start.log" "$data" "${compilers_hidden[@]}"
    outcome=$(wait_status 3000)
    echo "first start: $outcome after $((SECONDS - started)) s"
    stop_server
    if [[ ! -f "$data/python-cache/requirements.sha256" ]]; then
      echo "real stack: the first start did not install the environment" >&2
      tail -40 "$real_stack_work/first-start.log" >&2
      return 1
    fi
  fi
  # At once when the model is there already.
  "$data/python-env/bin/python" scripts/make_random_kokoro.py "$data/huggingface"
}
