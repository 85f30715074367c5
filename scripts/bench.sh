#!/usr/bin/env bash
# Builds the release preset and runs every benchmark under bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
for script in bench/*.sh; do
  [[ -x "$script" ]] || continue
  echo "== $script"
  "$script"
done
