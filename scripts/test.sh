#!/usr/bin/env bash
# Runs every test stage: the include-layer and formatting checks, the C++
# suites (ctest), the UI's unit tests, the Debian packages' checks, the
# end-to-end stage under Xvfb and the real speech stack from PyPI.
# Each stage that exists runs; any failure fails.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
stage_began=$SECONDS
stage_time() { echo "   ($(( SECONDS - stage_began )) s)"; stage_began=$SECONDS; }

echo "== Include layers"
python3 scripts/check_includes.py || status=1

echo "== Formatting"
scripts/format.sh --check || status=1
stage_time

echo "== C++ tests"
(cd build && ctest --output-on-failure -j "$(nproc)") || status=1
stage_time

if [[ -f ui/package.json ]] && grep -q '"test"' ui/package.json; then
  echo "== UI unit tests"
  (cd ui && npm test --silent) || status=1
  stage_time
fi

echo "== Debian packages"
scripts/package_checks.sh || status=1

if [[ -x tests/e2e/run.sh ]]; then
  echo "== End-to-end tests"
  tests/e2e/run.sh || status=1
  stage_time
fi

echo "== Real speech stack"
tests/real_stack/run.sh || status=1
stage_time

# The suppressions for what the embedded interpreter keeps until exit come
# with the tests' own environment (tests/CMakeLists.txt).
echo "== C++ tests under AddressSanitizer and UBSan"
(cmake --preset sanitize >/dev/null && cmake --build --preset sanitize -j "$(nproc)" >/dev/null &&
  cd build-sanitize && ctest --output-on-failure -j "$(nproc)") || status=1
stage_time

echo "== Fuzzing"
scripts/fuzz.sh || status=1
stage_time

exit $status
