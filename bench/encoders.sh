#!/usr/bin/env bash
# The streamed MP3 and Opus encoders against Debian's lame and opusenc on the
# same 60 s of espeak-ng speech at 24 kHz, same settings, alternating rounds,
# medians (bench/audio/encoders_bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/result.sh
cmake --build build-release --target bench_audio_encoders >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
text="The morning train was late again, so she walked along the river instead. \
Gulls circled over the water, and a man on the bridge was selling hot chestnuts. \
By the time she reached the office, the meeting had already started; nobody seemed to mind. \
Later that afternoon, the rain came down in sheets, and the whole city smelled of wet stone. \
Twenty-seven questions remained on the list, each one longer than the last."
espeak-ng -w "$scratch/speech.wav" "$text"
# Looped and cut to exactly 60 s of 16-bit 24 kHz mono.
sox "$scratch/speech.wav" -r 24000 -c 1 -b 16 -e signed-integer -t raw "$scratch/speech.pcm" \
  repeat 30 trim 0 60

rounds=${ENCODERS_BENCH_ROUNDS:-7}
while read -r format ours theirs; do
  case $format in
    mp3) result "MP3 encoding of 60 s of speech vs lame" "$ours" "$theirs" ms "<=" 1.2 ;;
    opus) result "Opus encoding of 60 s of speech vs opusenc" "$ours" "$theirs" ms "<=" 1.2 ;;
  esac
done < <(./build-release/bench/bench_audio_encoders "$scratch/speech.pcm" "$scratch" "$rounds")
