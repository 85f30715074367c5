#!/usr/bin/env bash
# Time from the window's creation to the main layout, on a prepared machine
# (virtual environment with the stand-in speech model, requirements marker in
# place, so the start-up runs the real bootstrap and pipeline without any
# download), against the first paint of the minimal GTK + WebKitGTK window
# (bench/shell/minimal_webview.c, serving the same UI files), measured in the
# same run under the same Xvfb.
#
#   bench/ui_startup.sh [path/to/ostrel]   (default build-release/ostrel)
#   OSTREL_UI_DIST: the UI files the baseline serves (default ui/dist; give
#   the directory the application was built with)
#
# The main layout counts as shown when the sidebar's active "Generate" item
# (dark scheme, first start) has stayed on screen for 500 ms; the moment it
# appeared is the figure. Each figure is the median of RUNS runs (default 5),
# the two programs alternating. Exits non-zero above 1.5 times the baseline.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
app="${1:-${OSTREL_BIN:-build-release/ostrel}}"
runs="${RUNS:-5}"
dist="${OSTREL_UI_DIST:-ui/dist}"
[[ -x "$app" ]] || { echo "ui_startup.sh: no application at $app (build the release preset first)" >&2; exit 2; }
[[ -f "$dist/index.html" ]] || { echo "ui_startup.sh: $dist is missing (npm run build in ui/)" >&2; exit 2; }
[[ -f bench/shell/minimal_webview.c ]] || { echo "ui_startup.sh: bench/shell/minimal_webview.c is missing" >&2; exit 2; }

work=$(mktemp -d /tmp/ostrel-ui-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/window_timing" bench/ui/window_timing.c -lX11
# shellcheck disable=SC2046
cc -O2 -o "$work/minimal_webview" bench/shell/minimal_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
exec 3>&-
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

# The prepared data directory, copied afresh for every run (first start: no
# stored colour scheme, no web view storage).
node --input-type=module -e "
  import { prepareSpeechDataHome } from '$root/tests/e2e/lib/speech_env.mjs'
  prepareSpeechDataHome('$work/prepared')
"

median() { sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m }'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }

main_layout=() baseline=() baseline_since_window=()
for i in $(seq "$runs"); do
  run="$work/run$i"
  mkdir -p "$run/cache" "$run/runtime" && chmod 700 "$run/runtime"
  cp -a "$work/prepared" "$run/data"
  out=$(HOME="$run" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" XDG_RUNTIME_DIR="$run/runtime" \
        OSTREL_PYTHON_BIN=/usr/bin/python3.11 \
        "$work/window_timing" pixel:180,90,262626,6,500 "$app" 2>"$run/app.log") \
    || { echo "ui_startup.sh: the main layout did not show" >&2; tail -20 "$run/app.log" >&2; exit 1; }
  main_layout+=("$(field since_window_ms <<<"$out")")
  out=$(HOME="$run" XDG_CACHE_HOME="$run/cache" "$work/window_timing" paint "$work/minimal_webview" "$(realpath "$dist")" 2>/dev/null)
  baseline+=("$(field sign_ms <<<"$out")")
  baseline_since_window+=("$(field since_window_ms <<<"$out")")
  rm -rf "$run"
done

ui=$(printf '%s\n' "${main_layout[@]}" | median)
base=$(printf '%s\n' "${baseline[@]}" | median)
base_window=$(printf '%s\n' "${baseline_since_window[@]}" | median)
ratio=$(awk -v a="$ui" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
echo "window created -> main layout shown (ostrel, prepared machine): ${ui} ms (median of $runs: ${main_layout[*]})"
echo "baseline: minimal window first paint (from program start):      ${base} ms (median of $runs: ${baseline[*]})"
echo "          (minimal window, window created -> first paint:        ${base_window} ms)"
echo "ratio: ${ratio} (limit 1.5)"
printf 'BENCH\t%s\t%s ms\t%s ms\t%s\t<= 1.5\n' "window created -> main layout vs a minimal window's first paint" "$ui" "$base" "$ratio"
