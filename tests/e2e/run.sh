#!/usr/bin/env bash
# The end-to-end stage: the real build/ostrel under Xvfb with a private D-Bus
# session and a notification daemon, driven through WebKitWebDriver by the
# tests in tests/e2e/*.test.mjs. Screenshots go to build/e2e-screenshots/,
# application logs to build/e2e-logs/.
#
#   tests/e2e/run.sh [test files...]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
export OSTREL_BIN=${OSTREL_BIN:-$root/build/ostrel}
if [[ ! -x "$OSTREL_BIN" ]]; then
  echo "e2e: $OSTREL_BIN is missing; build first (make build)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/ostrel-e2e-run.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Nothing of the developer's own session leaks in.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER

# Xvfb picks a free display and writes its number to the descriptor.
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "e2e: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
exec 3>&-

bus=$(timeout 10 dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")

/usr/lib/notification-daemon/notification-daemon >"$work/notification-daemon.log" 2>&1 &
pids+=($!)

mkdir -p build/e2e-tools build/e2e-screenshots build/e2e-logs
cc -O1 -o build/e2e-tools/xsend tests/e2e/tools/xsend.c -lX11 -lXtst
export OSTREL_E2E_XSEND=$root/build/e2e-tools/xsend

if (($#)); then tests=("$@"); else tests=(tests/e2e/*.test.mjs); fi
timeout 900 node --test --test-concurrency=1 --test-timeout=180000 "${tests[@]}"
