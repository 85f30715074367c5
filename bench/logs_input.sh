#!/usr/bin/env bash
# Input latency on the Logs page with 1,000 rows while 100 entries a second
# arrive from real API traffic: median under one frame plus 20 ms.
#
#   bench/logs_input.sh [build dir]    (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
[[ -x "$build/ostrel" ]] || { echo "logs_input.sh: $build/ostrel is missing (build the release preset)" >&2; exit 2; }
source tests/e2e/lib/display-session.sh
work=$(mktemp -d /tmp/ostrel-bench-logs.XXXXXX)
trap 'stop_display_session; rm -rf "$work"' EXIT
start_display_session "$work"
cc -O1 -o "$work/xsend" tests/e2e/tools/xsend.c -lX11 -lXtst
export OSTREL_E2E_XSEND=$work/xsend
node bench/ui_pages/logs_bench.mjs "$PWD/$build/ostrel" "${OSTREL_BENCH_KEYS:-40}"
