#!/bin/sh
# Runs inside a network namespace of its own (unshare -n): a dummy network
# with multicast, a private system bus, an Avahi daemon on them, and
# ostrel-server with the Wyoming service on that network; prints what
# avahi-browse resolves for _wyoming._tcp, then stops everything it started.
#   mdns_namespace.sh WORK_DIR SERVER_BIN WYOMING_PORT
set -eu
work=$1 server=$2 port=$3
pids=""
cleanup() { for pid in $pids; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

ip link set lo up
ip link add ostrel0 type veth peer name ostrel1
ip link set ostrel1 up
ip link set ostrel0 multicast on up
ip addr add 10.77.0.1/24 dev ostrel0

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile &
pids="$pids $!"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
for _ in $(seq 50); do [ -S "$work/bus" ] && break; sleep 0.1; done

cat >"$work/avahi.conf" <<CONF
[server]
allow-interfaces=ostrel0
use-ipv6=no
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
CONF
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
  >"$work/avahi.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do avahi-browse -at >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$work/data"
OSTREL_PYTHON_BIN="$work/fake-python" "$server" --data-dir "$work/data" --host 10.77.0.1 \
  --port 0 --wyoming="$port" 2>"$work/server.log" &
pids="$pids $!"
for _ in $(seq 100); do
  grep -q "announced over mDNS\|mDNS discovery is off" "$work/server.log" && break
  sleep 0.1
done
sleep 1
avahi-browse -rpt _wyoming._tcp
