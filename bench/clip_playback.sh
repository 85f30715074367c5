#!/usr/bin/env bash
# Playing a 1-minute clip from the History page (choosing it until the player is ready,
# plus pressing play until it plays) against a bare page playing the same WAV from an
# object URL through an audio element, timed the same way: at most 1.3x.
#
#   bench/clip_playback.sh [build dir]    (default build-release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
[[ -x "$build/ostrel" ]] || { echo "clip_playback.sh: $build/ostrel is missing (build the release preset)" >&2; exit 2; }
source tests/e2e/lib/display-session.sh
work=$(mktemp -d /tmp/ostrel-bench-playback.XXXXXX)
trap 'stop_display_session; rm -rf "$work"' EXIT
start_display_session "$work"
node bench/ui_pages/pages_bench.mjs playback "$PWD/$build/ostrel" "${OSTREL_BENCH_RUNS:-9}"
