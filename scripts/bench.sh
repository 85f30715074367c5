#!/usr/bin/env bash
# Builds the release preset, runs every benchmark under bench/ and reports them
# all in one table (also written to build-release/bench-report.md). A target
# that is missed is reported, not fatal; the exit status is non-zero only when
# a benchmark could not run.
set -uo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null || exit 1
cmake --build --preset release -j "$(nproc)" || exit 1

report=build-release/bench-report.md
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
failed=()
for script in bench/*.sh; do
  [[ -x "$script" ]] || continue
  echo "== $script"
  output=$(mktemp)
  "$script" 2>&1 | tee "$output" | grep -v $'^BENCH\t'
  status=${PIPESTATUS[0]}
  grep $'^BENCH\t' "$output" | cut -f2- | sed "s|^|$(basename "$script")\t|" >>"$rows"
  rm -f "$output"
  ((status == 0)) || failed+=("$script (exit $status)")
done

{
  echo "# Benchmark report"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(git rev-parse --short HEAD 2>/dev/null), $(nproc) cores," \
       "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| Benchmark | Measure | Figure | Baseline | Ratio | Target | Met |"
  echo "|---|---|---|---|---|---|---|"
  while IFS=$'\t' read -r script measure figure baseline ratio target; do
    met=$(awk -v r="$ratio" -v t="$target" 'BEGIN {
      split(t, p, " "); number = r ~ /^[0-9]+(\.[0-9]+)?$/
      ok = number && ((p[1] == "<=") ? (r <= p[2]) : (r >= p[2])); print ok ? "yes" : "no" }')
    echo "| $script | $measure | $figure | $baseline | ${ratio}x | $target | $met |"
  done <"$rows"
  for entry in "${failed[@]}"; do
    echo "| $entry | could not run | | | | | no |"
  done
} >"$report"
echo
cat "$report"
((${#failed[@]} == 0))
