#!/usr/bin/env bash
# Opening the History page on a library of 1,000 clips until the grid is painted,
# against the list_tts_files call alone, in the same page: at most 2x.
#
#   bench/history_open.sh [build dir]    (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
[[ -x "$build/ostrel" ]] || { echo "history_open.sh: $build/ostrel is missing (build the release preset)" >&2; exit 2; }
source tests/e2e/lib/display-session.sh
work=$(mktemp -d /tmp/ostrel-bench-history.XXXXXX)
trap 'stop_display_session; rm -rf "$work"' EXIT
start_display_session "$work"
node bench/ui_pages/pages_bench.mjs history "$PWD/$build/ostrel" "${OSTREL_BENCH_RUNS:-9}"
