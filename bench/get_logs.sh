#!/usr/bin/env bash
# get_logs through the headless host on a 100 MB event log, against
# `tail -n 1000` on the same file, measured in the same run.
#
#   bench/get_logs.sh [path/to/ostrel-headless]
#
# Both sides are timed as a reader of the file's last 1000 lines would see
# them: a get_logs request answered by an already running host (request line
# written, answer line read), and a whole `tail -n 1000` process whose output
# is read through a pipe. Each figure is the median of many runs after a
# warm-up; the target is at most 3 times as long.
set -euo pipefail
cd "$(dirname "$0")/.."
host="${1:-${OSTREL_HEADLESS:-build-release/ostrel-headless}}"
[[ -x "$host" ]] || { echo "get_logs.sh: no host binary at $host (build the release preset first)" >&2; exit 2; }
exec python3 bench/get_logs_bench.py "$host"
