#!/usr/bin/env bash
# Opening the History page on a library of 1,001 clips until the first screenful is
# drawn, against a bare page fetching the same listing and drawing as many plain
# tiles, in the same web view: at most 1.5x.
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
