#!/usr/bin/env bash
# Formats the tree (no argument) or checks that it is formatted (--check): C++
# under src/, tests/ and bench/ with clang-format, ui/ with Prettier and ESLint.
# Generated files, build trees and node_modules are never looked at.
set -uo pipefail
cd "$(dirname "$0")/.."
mode=${1:-fix}
status=0

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $clang_format ]]; then
  echo "clang-format is not installed" >&2
  exit 1
fi

# Tracked and new C++ files only: a build tree inside the worktree is ignored by git.
mapfile -t cpp_files < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'bench/*.c' |
  grep -v '^tests/fixtures/' | while read -r f; do [[ -f $f ]] && echo "$f"; done)

if [[ $mode == --check ]]; then
  unformatted=()
  for f in "${cpp_files[@]}"; do
    "$clang_format" --style=file "$f" | cmp -s - "$f" || unformatted+=("$f")
  done
  if ((${#unformatted[@]})); then
    echo "C++ files that need \`make format\`:"
    printf '  %s\n' "${unformatted[@]}"
    status=1
  fi
else
  "$clang_format" --style=file -i "${cpp_files[@]}" || status=1
fi

if [[ -x ui/node_modules/.bin/prettier ]]; then
  if [[ $mode == --check ]]; then
    (cd ui && npm run --silent lint) || status=1
  else
    (cd ui && npm run --silent format) || status=1
  fi
else
  echo "ui/node_modules is missing: run \`make setup\` for the UI's formatters" >&2
  status=1
fi

exit $status
