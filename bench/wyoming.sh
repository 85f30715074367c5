#!/usr/bin/env bash
# The Wyoming service: time from "synthesize" to the first "audio-chunk" for a
# text of several sentences, against the stand-in model's time for the first
# sentence alone, same run.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/result.sh
cmake --build build-release --target bench_wyoming_first_chunk >/dev/null
read -r first segment < <(./build-release/bench/bench_wyoming_first_chunk)
result "wyoming: synthesize to first audio-chunk" "$first" "$segment" ms "<=" 1.2
