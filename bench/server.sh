#!/usr/bin/env bash
# The local HTTP server under wrk, each figure against its baseline in the same run:
#  1. GET "/status" against nginx serving a small static file with its access
#     log on, one write per request as Ostrel's log does (target >= 0.8x);
#  2. GET "/" with 1,000 idle keep-alive connections held open against GET "/"
#     without them (target >= 0.5x);
#  3. POST "/generate" (a speech module returning fixed 480 KB) against nginx
#     serving the same 480 KB as a static file, access log on, with as many
#     connections (target >= 0.9x).
# BUILD_DIR selects the release build (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-release}
DURATION=${DURATION:-10s}
THREADS=2
CONNECTIONS=50
GENERATE_CONNECTIONS=4
IDLE=1000

cmake --build "$BUILD_DIR" --target bench_server >/dev/null
ulimit -n 8192

work=$(mktemp -d /tmp/ostrel-server-bench.XXXXXX)
chmod 755 "$work"
server_pid=""
nginx_pid=""
holder_pid=""
cleanup() {
  [[ -n "$holder_pid" ]] && kill "$holder_pid" 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Requests/s of one wrk run.
rate() { wrk "$@" | awk '/^Requests\/sec:/ {print $2}'; }
# Waits until FILE has a line starting with WORD, failing with WHAT once PID has ended.
wait_for_line() {
  local file=$1 word=$2 pid=$3 what=$4
  until grep -q "^$word" "$file" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "$what failed" >&2; exit 1; }
    sleep 0.2
  done
}
source bench/lib/result.sh

# The server, with the bridge measured first.
server_port=$(free_port)
mkfifo "$work/server-in"
"$BUILD_DIR/bench/bench_server" "$server_port" "$GENERATE_CONNECTIONS" <"$work/server-in" >"$work/server-out" &
server_pid=$!
exec 3>"$work/server-in"
wait_for_line "$work/server-out" ready "$server_pid" bench_server
bridge=$(awk '/^bridge/ {print $2}' "$work/server-out")

# nginx as an ordinary program: its own prefix, pid, logs and temp paths.
nginx_port=$(free_port)
mkdir -p "$work/nginx/html" "$work/nginx/logs" "$work/nginx/tmp"
curl -s "http://127.0.0.1:$server_port/status" >"$work/nginx/html/status.json"
curl -s -X POST -H 'Content-Type: application/json' --data '{"text":"Hello there, this is a benchmark."}' \
  "http://127.0.0.1:$server_port/generate" >"$work/nginx/html/clip.wav"
chmod -R a+rX "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /status { default_type application/json; alias $work/nginx/html/status.json; }
    location = /clip.wav { default_type audio/wav; alias $work/nginx/html/clip.wav; }
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
until curl -sf "http://127.0.0.1:$nginx_port/status" >/dev/null; do sleep 0.1; done

load=(-t"$THREADS" -c"$CONNECTIONS" -d"$DURATION")
server_status=$(rate "${load[@]}" "http://127.0.0.1:$server_port/status")
nginx_status=$(rate "${load[@]}" "http://127.0.0.1:$nginx_port/status")
result "GET /status, wrk ${load[*]}, vs nginx static file with access log" \
  "$server_status" "$nginx_status" req/s ">=" 0.8

plain=$(rate "${load[@]}" "http://127.0.0.1:$server_port/")
mkfifo "$work/holder-in"
python3 bench/server/idle_connections.py "$server_port" "$IDLE" <"$work/holder-in" >"$work/holder-out" &
holder_pid=$!
exec 4>"$work/holder-in"
wait_for_line "$work/holder-out" held "$holder_pid" "idle connections"
crowded=$(rate "${load[@]}" "http://127.0.0.1:$server_port/")
exec 4>&-
wait "$holder_pid" 2>/dev/null || true
holder_pid=""
result "GET / with $IDLE idle keep-alive connections vs without" "$crowded" "$plain" req/s ">=" 0.5

generate=$(rate -t"$THREADS" -c"$GENERATE_CONNECTIONS" -d"$DURATION" -s bench/server/post.lua \
           "http://127.0.0.1:$server_port/generate")
nginx_clip=$(rate -t"$THREADS" -c"$GENERATE_CONNECTIONS" -d"$DURATION" "http://127.0.0.1:$nginx_port/clip.wav")
echo "(the bridge alone, generate_audio from $GENERATE_CONNECTIONS callers: $bridge calls/s)"
result "POST /generate (480 KB), wrk -c$GENERATE_CONNECTIONS, vs nginx serving the same bytes with access log" \
  "$generate" "$nginx_clip" req/s ">=" 0.9
exec 3>&-
