#!/usr/bin/env bash
# The OpenAI-style speech route's time to first byte: a 20-sentence request
# streamed as MP3 against the whole answer to a one-sentence request (the time
# the stand-in model takes to speak one segment, with the same request, encoding
# and connection costs), alternating on one ostrel-server, medians of ROUNDS (15)
# (target <= 1.2x). BUILD_DIR selects the release build (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
ROUNDS=${ROUNDS:-15}

cmake --build "$BUILD_DIR" --target ostrel-server >/dev/null
source bench/lib/result.sh

output=$(OSTREL_SERVER_BIN="$BUILD_DIR/ostrel-server" node bench/openai/ttfb.mjs "$ROUNDS")
ttfb=$(awk '/^ttfb_ms/ {print $2}' <<<"$output")
segment=$(awk '/^segment_ms/ {print $2}' <<<"$output")
result "Time to first byte, 20 sentences streamed (vs one segment)" "$ttfb" "$segment" ms "<=" 1.2
