#!/usr/bin/env bash
# The desktop shell against a minimal GTK + WebKitGTK window program
# (bench/shell/minimal_webview.c) that shows the same UI files, both under
# the same Xvfb screen and session bus:
#   - start to first paint of the page (median of the runs): at most 1.3x
#   - total PSS of the program and its WebKit processes, 3 s after the first
#     paint (median): at most 1.2x
#   - a 10 MB read_tts_file result as bytes in the page, against fetching the
#     same 10 MB from the embedded-file scheme: at most 2x
# The Python environment is kept out (OSTREL_PYTHON_BIN=/bin/false): its
# start-up and memory belong to the speech subsystem, not to the shell.
#
#   bench/shell.sh [build dir]    (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
for binary in ostrel bench/bench_minimal_webview bench/bench_first_paint bench/ostrel-bench-assets; do
  [[ -x "$build/$binary" ]] || { echo "shell.sh: $build/$binary is missing (build the release preset)" >&2; exit 2; }
done
probe=$build/bench/bench_first_paint
runs=${OSTREL_BENCH_RUNS:-9}

source tests/e2e/lib/display-session.sh
work=$(mktemp -d /tmp/ostrel-bench-shell.XXXXXX)
trap 'stop_display_session; rm -rf "$work"' EXIT
start_display_session "$work"
export OSTREL_PYTHON_BIN=/bin/false

measure() {  # prints "<ms> <kB>"
  local line
  line=$(timeout 60 "$probe" 3000 "$@" 2>/dev/null | grep -a '^first_paint_ms=') || return 1
  sed -E 's/first_paint_ms=([0-9.]+) pss_kb=([0-9]+)/\1 \2/' <<<"$line"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One warm-up of each, then alternate so that both see the same machine.
measure "$build/bench/bench_minimal_webview" ui/dist >/dev/null
measure "$build/ostrel" >/dev/null
: >"$work/base" ; : >"$work/ostrel"
for _ in $(seq "$runs"); do
  measure "$build/bench/bench_minimal_webview" ui/dist >>"$work/base"
  measure "$build/ostrel" >>"$work/ostrel"
done
base_ms=$(cut -d' ' -f1 "$work/base" | median)
ostrel_ms=$(cut -d' ' -f1 "$work/ostrel" | median)
base_kb=$(cut -d' ' -f2 "$work/base" | median)
ostrel_kb=$(cut -d' ' -f2 "$work/ostrel" | median)
source bench/lib/result.sh
result "shell: start to first paint vs a minimal WebKitGTK window" "$ostrel_ms" "$base_ms" ms "<=" 1.3
result "shell: memory (PSS of all processes) vs a minimal WebKitGTK window" "$ostrel_kb" "$base_kb" kB "<=" 1.2

head -c 10485760 "$build/bench/bench-ui/bench-10mb.bin" >"$work/bench.wav"
node bench/shell/bytes.mjs "$PWD/$build/bench/ostrel-bench-assets" "$work/bench.wav"
