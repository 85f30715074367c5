#!/usr/bin/env bash
# The Python environment bootstrap on a prepared machine against starting the
# chosen interpreter as many times as the bootstrap runs a version check.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build-release --target bench_python_env_bootstrap >/dev/null
# The bootstrap is measured with the tree's py directory as its source.
OSTREL_DEV_TREE=1 ./build-release/bench/bench_python_env_bootstrap
