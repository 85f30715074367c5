#!/usr/bin/env bash
# Builds the Debian packages (`make package`) and checks them: lintian,
# the AppStream metainfo, the desktop entry, the systemd user unit, an install
# of both packages through apt into a throwaway Debian 12 root (made once with
# mmdebstrap from the Debian mirror and cached under build-package/), the
# installed programs' --version, the service's start line answering /status,
# and the removal again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-package
started=$SECONDS
status=0
failed() { echo "FAILED: $*" >&2; status=1; }

make --no-print-directory package >/dev/null
desktop_deb=$(ls "$build"/ostrel_*.deb)
server_deb=$(ls "$build"/ostrel-server_*.deb)
speechd_deb=$(ls "$build"/ostrel-speechd_*.deb)
work=$(mktemp -d)
root=""
cleanup() {
  if [[ -n $root ]]; then
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- lintian"
# Errors fail; warnings are shown. Overrides live in the packages, each with its reason.
if ! lintian --fail-on error --tag-display-limit 0 "$desktop_deb" "$server_deb" "$speechd_deb"; then
  failed "lintian reports errors"
fi

dpkg-deb -x "$desktop_deb" "$work/desktop"
dpkg-deb -x "$server_deb" "$work/server"

echo "-- ostrel-speechd"
# The module where speech-dispatcher looks for modules, its configuration a conffile.
speechd_files=$(dpkg-deb -c "$speechd_deb")
for file in ./usr/lib/speech-dispatcher-modules/sd_ostrel ./etc/speech-dispatcher/modules/ostrel.conf; do
  grep -q " $file\$" <<<"$speechd_files" || failed "ostrel-speechd lacks $file"
done
dpkg-deb -e "$speechd_deb" "$work/speechd-control"
grep -qx /etc/speech-dispatcher/modules/ostrel.conf "$work/speechd-control/conffiles" ||
  failed "ostrel.conf is not a conffile"

echo "-- appstreamcli"
appstreamcli validate --no-net "$work/desktop/usr/share/metainfo/com.ostrel.tts.metainfo.xml" ||
  failed "AppStream metainfo"

echo "-- desktop-file-validate"
# Its exit status is 0 even on errors, so the output decides.
desktop_report=$(desktop-file-validate "$work/desktop/usr/share/applications/com.ostrel.tts.desktop" 2>&1 || true)
[[ -n $desktop_report ]] && echo "$desktop_report"
if grep -q "error:" <<<"$desktop_report"; then failed "desktop entry"; fi

echo "-- systemd-analyze verify"
# verify looks for ExecStart's program on this machine, where the package is
# not installed, so it checks a copy of the unit that starts the unpacked
# program; everything else is the packaged unit as it is.
mkdir -m 700 "$work/runtime"
mkdir "$work/unit"
sed "s|^ExecStart=/usr/bin/|ExecStart=$work/server/usr/bin/|" \
  "$work/server/usr/lib/systemd/user/ostrel.service" >"$work/unit/ostrel.service"
if ! unit_report=$(XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/server/usr/share/man" \
  systemd-analyze verify --user "$work/unit/ostrel.service" 2>&1) || [[ -n $unit_report ]]; then
  failed "systemd unit: $unit_report"
fi

echo "-- install into a throwaway Debian 12 root"
cache=$build/install-test
mkdir -p "$cache/archives"
if [[ ! -f $cache/bookworm.tar ]]; then
  mmdebstrap --quiet --format=tar --variant=apt --include=ca-certificates,curl bookworm "$cache/bookworm.tar.part" \
    http://deb.debian.org/debian && mv "$cache/bookworm.tar.part" "$cache/bookworm.tar"
fi
root=$(mktemp -d "$PWD/$build/install-root.XXXXXX")
tar -C "$root" -xf "$cache/bookworm.tar"
cp "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
cp "$desktop_deb" "$server_deb" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq
if in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$desktop_deb")" \
  "/tmp/$(basename "$server_deb")" >"$work/apt.log" 2>&1; then
  cp "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
  in_root /usr/bin/ostrel-server --version || failed "installed ostrel-server --version"
  in_root /usr/bin/ostrel --version || failed "installed ostrel --version"

  echo "-- the service's start line answers /status"
  # No systemd manager runs here (no systemd as PID 1, no user bus), so the
  # unit's ExecStart line runs as the user service would run it, with the
  # port taken from the settings file, the way a user changes it.
  exec_start=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/user/ostrel.service")
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$root/root/.local/share/com.ostrel.tts"
  printf '{"app_settings": {"default_voice": "", "default_speed": 1.0, "port": %s}}\n' "$port" \
    >"$root/root/.local/share/com.ostrel.tts/settings.json"
  # shellcheck disable=SC2086 # the start line splits into its words, as systemd splits it
  chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root $exec_start 2>"$work/service.log" &
  service=$!
  answered=""
  for _ in $(seq 1 600); do
    if answered=$(curl -fsS "http://127.0.0.1:$port/status" 2>/dev/null); then break; fi
    kill -0 "$service" 2>/dev/null || break
    sleep 0.2
  done
  if [[ -n $answered ]]; then echo "/status: $answered"; else failed "no /status answer"; cat "$work/service.log"; fi
  kill -TERM "$service" 2>/dev/null || true
  wait "$service" || failed "the service did not stop cleanly"
  grep -q '"message":"Application closing"' "$root/root/.local/share/com.ostrel.tts/logs/ostrel.log" ||
    failed "no \"Application closing\" in the event log"

  echo "-- removal"
  in_root apt-get purge -y -qq ostrel ostrel-server >/dev/null
  in_root apt-get autoremove -y -qq --purge >/dev/null
  for gone in /usr/bin/ostrel /usr/bin/ostrel-server /usr/lib/systemd/user/ostrel.service; do
    [[ ! -e $root$gone ]] || failed "$gone is still there after the purge"
  done
else
  cat "$work/apt.log"
  failed "apt could not install the packages"
fi

echo "packaging checks took $((SECONDS - started)) s"
exit $status
