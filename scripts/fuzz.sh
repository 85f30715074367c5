#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, AddressSanitizer and
# UBSan) and, per target in fuzz/corpus/: replays its regression inputs from
# fuzz/regressions/<target>/, then fuzzes from its seed corpus for a bounded
# time. A new crash is copied into fuzz/regressions/<target>/ (commit it with
# its fix) and fails the run.
#
# fuzz/regressions/<target>/known-crashes lists inputs ("name: why") that still
# crash until a fix elsewhere is merged; they are reported and skipped.
#
# FUZZ_SECONDS bounds each target's run (default 25); FUZZ_TARGETS picks targets.
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-25}
JOBS=${JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$JOBS" >/dev/null || { cmake --build --preset fuzz -j 1; exit 1; }

work=$(mktemp -d /tmp/ostrel-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
limits=(-rss_limit_mb=2048 -timeout=20)
status=0

targets=${FUZZ_TARGETS:-$(ls fuzz/corpus)}
for target in $targets; do
  binary="build-fuzz/fuzz/fuzz_$target"
  regressions="fuzz/regressions/$target"
  known="$regressions/known-crashes"
  echo "-- $target"

  for input in "$regressions"/*; do
    [[ -f "$input" && "$input" != "$known" ]] || continue
    name=$(basename "$input")
    reason=$(grep -s "^$name:" "$known" | cut -d: -f2- | sed 's/^ *//')
    if "$binary" "${limits[@]}" "$input" >"$work/replay.log" 2>&1; then
      [[ -n "$reason" ]] && echo "   $name passes now: remove it from $known"
    elif [[ -n "$reason" ]]; then
      echo "   SKIPPED known crash $name ($reason)"
    else
      echo "   FAILED regression $name:"
      tail -n 30 "$work/replay.log"
      status=1
    fi
  done

  mkdir -p "$work/corpus-$target"
  if ! "$binary" "${limits[@]}" -max_len=8192 -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
       -artifact_prefix="$work/$target-" "$work/corpus-$target" "fuzz/corpus/$target" \
       >"$work/$target.log" 2>&1; then
    echo "   FAILED: a new crash; its input is now in $regressions/:"
    mkdir -p "$regressions"
    for artifact in "$work/$target-"*; do
      [[ -f "$artifact" ]] && cp "$artifact" "$regressions/" && echo "   $regressions/$(basename "$artifact")"
    done
    grep -A 25 -m1 "ERROR\|runtime error\|invariant broken\|deadly signal\|timeout" "$work/$target.log"
    status=1
  else
    grep -h "stat::number_of_executed_units\|stat::new_units_added" "$work/$target.log" | tr '\n' ' '
    echo
  fi
done
exit $status
