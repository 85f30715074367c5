#!/usr/bin/env bash
# Window start-up and idle memory on a prepared machine (virtual environment
# with the stand-in speech model, requirements marker in place, so the start-up
# runs the real bootstrap and pipeline without any download), each against the
# least a program needs to do the same, measured in the same run under the same
# Xvfb, the programs alternating:
#
#   start-up  window created -> main layout shown, against the first paint of a
#             small page in a minimal GTK + WebKitGTK window
#             (bench/shell/minimal_webview.c) plus
#             `python3.11 -c "import numpy, soundfile"`, run one after the other
#   memory    the application's processes (web processes included), window
#             shown and idle, against the minimal window with its small page
#             plus a python3.11 that imported numpy and soundfile (PSS)
#
#   bench/ui_startup.sh [path/to/ostrel]   (default build-release/ostrel)
#
# The main layout counts as shown when the sidebar's active "Generate" item
# (dark scheme, first start) has stayed on screen for 500 ms; the moment it
# appeared is the figure. Memory is taken IDLE_MS (default 8000) after that.
# Each figure is the median of RUNS runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
app="${1:-${OSTREL_BIN:-build-release/ostrel}}"
runs="${RUNS:-5}"
[[ -x "$app" ]] || { echo "ui_startup.sh: no application at $app (build the release preset first)" >&2; exit 2; }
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

# The baseline's small page: a heading and a line on the application's dark background.
mkdir -p "$work/small"
cat >"$work/small/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>Baseline</title>
<style>body { margin: 0; height: 100vh; display: grid; place-items: center; background: #262626;
  color: #eee; font: 16px sans-serif }</style></head>
<body><main><h1>Text to speech</h1><p>A small page.</p></main></body></html>
HTML
python=/usr/bin/python3.11
export WINDOW_TIMING_IDLE_MS="${IDLE_MS:-8000}"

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
now_ns() { date +%s%N; }

main_layout=() app_pss=() paint=() python_ms=() baseline=() baseline_pss=()
for i in $(seq "$runs"); do
  run="$work/run$i"
  mkdir -p "$run/cache" "$run/runtime" && chmod 700 "$run/runtime"
  cp -a "$work/prepared" "$run/data"
  out=$(HOME="$run" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" XDG_RUNTIME_DIR="$run/runtime" \
        OSTREL_PYTHON_BIN=$python \
        "$work/window_timing" pixel:180,90,262626,6,500 "$app" 2>"$run/app.log") \
    || { echo "ui_startup.sh: the main layout did not show" >&2; tail -20 "$run/app.log" >&2; exit 1; }
  main_layout+=("$(field since_window_ms <<<"$out")")
  app_pss+=("$(field pss_kb <<<"$out")")

  out=$(HOME="$run" XDG_CACHE_HOME="$run/cache" "$work/window_timing" paint "$work/minimal_webview" "$work/small" 2>/dev/null)
  started=$(now_ns)
  "$python" -c "import numpy, soundfile"
  py=$(( ($(now_ns) - started) / 1000 ))
  py_pss=$("$python" -c "import numpy, soundfile
print(next(int(l.split()[1]) for l in open('/proc/self/smaps_rollup') if l.startswith('Pss:')))")
  paint+=("$(field sign_ms <<<"$out")")
  python_ms+=("$(awk -v us="$py" 'BEGIN { printf "%.1f", us / 1000 }')")
  baseline+=("$(awk -v a="$(field sign_ms <<<"$out")" -v us="$py" 'BEGIN { printf "%.1f", a + us / 1000 }')")
  baseline_pss+=("$(( $(field pss_kb <<<"$out") + py_pss ))")
  rm -rf "$run"
done

ui=$(printf '%s\n' "${main_layout[@]}" | median)
base=$(printf '%s\n' "${baseline[@]}" | median)
ratio=$(awk -v a="$ui" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
mem=$(printf '%s\n' "${app_pss[@]}" | median)
base_mem=$(printf '%s\n' "${baseline_pss[@]}" | median)
mem_ratio=$(awk -v a="$mem" -v b="$base_mem" 'BEGIN { printf "%.2f", a / b }')
mib() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
echo "window created -> main layout shown (ostrel, prepared machine): ${ui} ms (median of $runs: ${main_layout[*]})"
echo "baseline: small page's first paint + python import, one after the other: ${base} ms (median of $runs: ${baseline[*]})"
echo "          (first paint $(printf '%s\n' "${paint[@]}" | median) ms, python import $(printf '%s\n' "${python_ms[@]}" | median) ms)"
echo "ratio: ${ratio} (limit 1.3)"
echo "memory, window shown and idle: $(mib "$mem") MiB PSS (median of $runs: ${app_pss[*]} kB)"
echo "baseline: minimal window + python with numpy and soundfile: $(mib "$base_mem") MiB PSS (${baseline_pss[*]} kB)"
echo "ratio: ${mem_ratio} (limit 1.2)"
printf 'BENCH\t%s\t%s ms\t%s ms\t%s\t<= 1.3\n' "window created -> main layout vs a small page's first paint + python import" "$ui" "$base" "$ratio"
printf 'BENCH\t%s\t%s MiB\t%s MiB\t%s\t<= 1.2\n' "memory, window shown and idle (PSS) vs minimal window + python" "$(mib "$mem")" "$(mib "$base_mem")" "$mem_ratio"
