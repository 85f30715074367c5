#!/usr/bin/env bash
# The speech subsystem: bridge overhead of generate_audio against a plain
# Python loop, and the audio library listing against a Python os.scandir script.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build-release --target bench_tts_bridge bench_tts_library >/dev/null
./build-release/bench/bench_tts_bridge
./build-release/bench/bench_tts_library bench/tts/list_baseline.py
