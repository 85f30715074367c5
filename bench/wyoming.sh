#!/usr/bin/env bash
# The Wyoming service: time from "synthesize" to the first "audio-chunk" for a
# text of several sentences, against the stand-in model's time for the first
# sentence alone, same run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/result.sh
cmake --build build-release --target bench_wyoming_first_chunk >/dev/null
# The speech module prints its own start-up lines first; the figures are the last line.
read -r first segment < <(./build-release/bench/bench_wyoming_first_chunk | tail -n 1)
result "wyoming: synthesize to first audio-chunk" "$first" "$segment" ms "<=" 1.2
