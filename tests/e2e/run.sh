#!/usr/bin/env bash
# The end-to-end stage: the real build/ostrel under Xvfb with a private D-Bus
# session and a notification daemon, driven through WebKitWebDriver by the
# tests in tests/e2e/*.test.mjs. Screenshots go to build/e2e-screenshots/,
# application logs to build/e2e-logs/.
#
#   tests/e2e/run.sh [test files...]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
export OSTREL_BIN=${OSTREL_BIN:-$root/build/ostrel}
# The application under test takes its Python sources from the tree's py/.
export OSTREL_DEV_TREE=1
if [[ ! -x "$OSTREL_BIN" ]]; then
  echo "e2e: $OSTREL_BIN is missing; build first (make build)" >&2
  exit 1
fi

source tests/e2e/lib/display-session.sh
work=$(mktemp -d /tmp/ostrel-e2e-run.XXXXXX)
trap 'stop_display_session; rm -rf "$work"' EXIT
start_display_session "$work"

mkdir -p build/e2e-tools build/e2e-screenshots build/e2e-logs
cc -O1 -o build/e2e-tools/xsend tests/e2e/tools/xsend.c -lX11 -lXtst
export OSTREL_E2E_XSEND=$root/build/e2e-tools/xsend

if (($#)); then tests=("$@"); else tests=(tests/e2e/*.test.mjs); fi
timeout 900 node --test --test-concurrency=1 --test-timeout=180000 "${tests[@]}"
