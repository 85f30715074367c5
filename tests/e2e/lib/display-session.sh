# Sourced by the end-to-end stage and the shell benchmarks: a private desktop
# session for the real application. After `start_display_session <dir>`:
# HOME and the XDG directories point into <dir>, DISPLAY is a fresh Xvfb
# screen, DBUS_SESSION_BUS_ADDRESS a private session bus with a notification
# daemon on it. `stop_display_session` ends them (call it from an EXIT trap).

session_pids=()

start_display_session() {
  local work=$1
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER

  # Xvfb picks a free display and writes its number to descriptor 3.
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  session_pids+=($!)
  local _
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$work/display" ]]; then
    echo "display session: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"

  local bus
  bus=$(timeout 10 dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  session_pids+=("$(sed -n 2p <<<"$bus")")

  /usr/lib/notification-daemon/notification-daemon >"$work/notification-daemon.log" 2>&1 &
  session_pids+=($!)
}

stop_display_session() {
  local pid
  for pid in "${session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${session_pids[@]}"; do
    # Not our children (the bus forked); wait for them to be gone all the same.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  session_pids=()
}
