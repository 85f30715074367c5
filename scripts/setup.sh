#!/usr/bin/env bash
# Installs everything Ostrel needs to build, run and test on Debian 12.
# Idempotent and non-interactive: packages already present are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
while read -r name; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  packages+=("$name")
done < scripts/debian-packages.txt

# node and npm may come from elsewhere on a developer machine; keep those.
missing=()
for name in "${packages[@]}"; do
  if [[ "$name" == nodejs || "$name" == npm ]] && command -v node >/dev/null && command -v npm >/dev/null; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$name")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The UI's packages, pinned by its lock file; reinstalled only when it changes.
if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.ostrel-lock-stamp
  if [[ ! -f "$stamp" ]] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
