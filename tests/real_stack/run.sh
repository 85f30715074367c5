#!/usr/bin/env bash
# The real speech stack, installed from PyPI by Ostrel's own first start and
# spoken through ostrel-server (see lib.sh for what stands in for what these
# machines cannot reach):
# - every run, warm ones too: the lock's source packages build with compilers
#   and Python's headers out of reach (the cold install runs that way as well);
# - start to Ready, then every language through /generate and
#   /v1/audio/speech, a blend across languages, a streamed answer;
# - the pronunciation dictionary's entries in the phonemes of the real G2P;
# - Japanese's dictionary hidden from a server: its voices say so, English speaks.
#
#   tests/real_stack/run.sh [path/to/ostrel-server]   (default build/ostrel-server)
set -euo pipefail
cd "$(dirname "$0")/../.."
real_stack_server_bin="${1:-build/ostrel-server}"
source tests/real_stack/lib.sh
work=$real_stack_work
prepare_real_stack
status=0

if ((${#compilers_hidden[@]})); then
  echo "== real stack: the lock's source packages build without a compiler"
  # The packages the lock's own "--no-binary" lines name, with the lock's options.
  awk '/^--no-binary / { source[$2] = 1 }
       /^--/ { print; next }
       /^[a-z0-9]/ { split($1, name, "=="); keep = name[1] in source }
       keep' py/lock/linux-cpu.txt >"$work/source-only.txt"
  sources=$(grep -c '^--no-binary ' py/lock/linux-cpu.txt)
  if "${compilers_hidden[@]}" "$data/python-env/bin/python" -m pip wheel --quiet --no-deps \
    --no-cache-dir -w "$work/wheels" -r "$work/source-only.txt" >"$work/source-only.log" 2>&1 &&
    [[ $(ls "$work/wheels" | wc -l) -eq $sources ]]; then
    echo "ok: $(ls "$work/wheels" | tr '\n' ' ')"
  else
    echo "FAILED: the source packages did not build without a compiler" >&2
    tail -20 "$work/source-only.log" >&2
    status=1
  fi
fi

echo "== real stack: start to Ready and speech in every language"
started=$SECONDS
start_server "$work/server.log" "$data"
outcome=$(wait_status 600)
echo "start: $outcome after $((SECONDS - started)) s"
if [[ "$outcome" != ready ]]; then
  tail -40 "$work/server.log" >&2
  exit 1
fi
python3 tests/real_stack/check_speech.py "$base" all || status=1
# Every pipeline names its repository, so kokoro never warns that it defaulted.
if grep -q "Defaulting repo_id" "$work/server.log"; then
  echo "FAILED: kokoro warned about its repo_id" >&2
  status=1
fi
stop_server
[[ $status -eq 0 ]] || tail -40 "$work/server.log" >&2

echo "== real stack: the pronunciation dictionary through the real G2P"
env -u PYTHONHOME -u PYTHONPATH -u VIRTUAL_ENV OSTREL_REQUIREMENTS_FILE="$real_stack_lock" \
  OSTREL_NVIDIA_DRIVER_FILE="$real_stack_work/nvidia-version" \
  python3 tests/real_stack/check_pronunciations.py "$(dirname "$real_stack_server_bin")/ostrel-headless" \
  "$data" || status=1

echo "== real stack: a language that cannot start, the others speaking"
dicdir=$("$data/python-env/bin/python" -c 'import unidic_lite; print(unidic_lite.DICDIR)')
start_server "$work/broken.log" "$data" tests/real_stack/hidden.sh "$dicdir" --
outcome=$(wait_status 600)
if [[ "$outcome" == ready ]]; then
  python3 tests/real_stack/check_speech.py "$base" japanese-broken || status=1
else
  echo "FAILED: the server did not become ready: $outcome" >&2
  status=1
fi
stop_server
[[ $status -eq 0 ]] || tail -40 "$work/broken.log" >&2
exit $status
