#!/usr/bin/env bash
# run-bench.sh [build-folder]: measures the account checks against a Dovecot of its own (started
# by tests/support/with-services.sh) and prints one line per figure:
#   (a) a check of N accounts with no new mail (N = 1, 100, 1000), plain and TLS;
#   (b) the first session over a mailbox of M messages (M = 1000, 10000), plain and TLS, in
#       alternating rounds with the same walk by two Python clients: the floor (bench/floor_walk.py,
#       pipelined 8 deep on a raw socket when CAPA lists PIPELINING) and the sequential poplib
#       walk (bench/reference_walk.py): medians, the time ratio and the CPU ratio against each;
#       (m) the peak memory growth per message and the first steady check after learning;
#   (w) the walk of the first session over M = 10000 messages (BENCH_WALK_SIZE), in alternating
#       rounds with the all-at-once floor (bench/floor_walk.py sending every TOP in one write)
#       and the 8-deep floor, on plain and TLS loopback and behind a loopback proxy that adds
#       5, 20 and 50 ms of round trip (bench/latency_proxy.py): the time ratios against both
#       floors, the program's CPU and heap kept per message, and the commands of a steady check;
#   (h) the peak memory of the program against hostile servers (bench/hostile_server.py);
#   (s) how the property-list store's time grows from 10,000 to 100,000 elements, beside Python's
#       plistlib (bench/store_bench.cpp, bench/reference_plist.py).
# The build folder defaults to build/; the benchmark program is built there when missing.
# Settings (environment):
#   BENCH_DOVECOT=high-security  the benchmark's Dovecot starts a login process and a pop3 process
#                                per connection (Dovecot's default way) instead of keeping a pool
#   BENCH_MODES="plain"          only the plain (or only the "tls") figures
#   BENCH_WITHOUT_MENU=1         the first session leaves out the account menu's submenu
#   BENCH_KEEP_LOG=FILE          keeps the benchmark Dovecot's log there
#   BENCH_ONLY="first walk"      only these parts (steady, first, walk, hostile, store)
#   BENCH_PAIRS=5                alternating rounds of the first-session runs (at least 5 by default)
#   BENCH_WALK_SIZE=10000        the mailbox of the walk (one of the sizes: 1000 or 10000)
#   BENCH_WALK_LINKS="plain:0 tls:0 plain:5 plain:20 plain:50"
#                                the walk's links: mode and added round trip in ms (0: no proxy)
#   BENCH_WALK_ROUNDS=5          the walk's rounds on loopback
#   BENCH_WALK_PROXY_ROUNDS=3    the walk's rounds behind the proxy
#   BENCH_WALK_FLOOR8_ROUNDS=1   rounds of the 8-deep floor behind the proxy (0: none, -1: every
#                                round); it takes M / 8 round trips (65 s for 10000 messages
#                                behind 50 ms)
#   BENCH_HOSTILE_SECONDS=60     time limit of each hostile check
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
. "$ROOT/tests/support/dovecot-conf.sh"

if [ "${1:-}" != "--inside-services" ]; then
  BUILD=$(cd "${1:-$ROOT/build}" 2>/dev/null && pwd) || { echo "run-bench: no build folder ${1:-$ROOT/build}" >&2; exit 2; }
  [ -x "$BUILD/bench/lumbrel-bench" ] || cmake --build "$BUILD" --target lumbrel_bench >&2
  [ -x "$BUILD/bench/lumbrel-store-bench" ] || cmake --build "$BUILD" --target lumbrel_store_bench >&2
  exec "$ROOT/tests/support/with-services.sh" "$0" --inside-services "$BUILD"
fi
BUILD=$2
BIN=$BUILD/bench/lumbrel-bench
PY=/usr/bin/python3
STEADY_USERS=1000 STEADY_MESSAGES=10 SIZES=(1000 10000)
wants() { [[ " ${BENCH_ONLY:-steady first walk hostile store} " == *" $1 "* ]]; }
wants steady || STEADY_USERS=0
wants first || SIZES=()
wants walk && [[ " ${SIZES[*]} " != *" ${BENCH_WALK_SIZE:-10000} "* ]] && SIZES+=("${BENCH_WALK_SIZE:-10000}")

W=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-bench.XXXXXX")
chmod 755 "$W"
DOVECOT_PID=
cleanup() {
  if [ -n "${BENCH_KEEP_LOG:-}" ] && [ -f "$W/dovecot/dovecot.log" ]; then cp "$W/dovecot/dovecot.log" "$BENCH_KEEP_LOG"; fi
  if [ -n "$DOVECOT_PID" ]; then kill "$DOVECOT_PID" 2>/dev/null || true; wait "$DOVECOT_PID" 2>/dev/null || true; fi
  rm -rf "$W"
}
trap cleanup EXIT

# A Dovecot of the benchmark's own beside the test one, on the same users, mailboxes and
# certificate. The test Dovecot starts a login process per connection, at most 200, and its
# listen queue is as long: a thousand connections at once overflow it, and the connections the
# kernel drops wait for retransmissions for up to a minute. Starting a process per connection
# also limits it to some 100 logins a second here. So by default this Dovecot keeps pools of
# login and pop3 processes that serve many connections each (Dovecot's "high-performance"
# mode; the one mail user, nobody, lets a pop3 process serve every account). With
# BENCH_DOVECOT=high-security it starts processes per connection as the test one does, with room
# for 1200 of them.
TP=$(dirname "$TEST_POP3_USERS_FILE")
free_port() { "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port) PORTS=$(free_port)
D=$W/dovecot
if [ "${BENCH_DOVECOT:-performance}" = high-security ]; then
  LOGIN_MODE="process_limit = 1200" POP3_MODE=
else
  LOGIN_MODE="service_count = 0
  process_min_avail = $(nproc)
  process_limit = $(nproc)
  client_limit = 1200"
  POP3_MODE="service_count = 0
  process_min_avail = $(nproc)
  process_limit = $(nproc)
  client_limit = 64"
fi
write_dovecot_conf "$D" "$TP/tls" "$TEST_POP3_USERS_FILE" "$TEST_POP3_HOME" "$PORT" "$PORTS" \
  "$LOGIN_MODE" "$POP3_MODE"
dovecot -F -c "$D/dovecot.conf" >"$D/dovecot.out" 2>&1 & DOVECOT_PID=$!
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 500); do port_open "$PORT" && port_open "$PORTS" && break; sleep 0.02; done
port_open "$PORT" && port_open "$PORTS" || { echo "run-bench: the benchmark's Dovecot did not start" >&2; cat "$D/dovecot.out" >&2; exit 1; }

"$PY" "$HERE/make_mailboxes.py" "$TEST_POP3_USERS_FILE" "$TEST_POP3_HOME" "$W" \
  "$STEADY_USERS" "$STEADY_MESSAGES" "${SIZES[@]}"
firsts=()
for m in "${SIZES[@]}"; do firsts+=("$W/first-$m.accounts"); done
"$PY" "$HERE/warm_up.py" 127.0.0.1 "$PORT" "${firsts[@]}"

# TLS: the test CA joins the system's trust store, as a user's own CA would, for the benchmark's
# processes only (a private mount namespace over /etc/ssl/certs), so that the program verifies
# the server exactly as it does at a user's. Without the rights for that, the CA is handed to
# the client as an extra authority instead, which costs more per connection (label "tls+ca").
TLS_LABEL=tls TLS_CA=()
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  mkdir "$W/certs"
  cp -a /etc/ssl/certs/. "$W/certs/"
  cp "$TEST_CA" "$W/certs/lumbrel-bench-ca.pem"
  cat "$TEST_CA" >> "$W/certs/ca-certificates.crt"
  h=$(openssl x509 -hash -noout -in "$TEST_CA") i=0
  while [ -e "$W/certs/$h.$i" ]; do i=$((i + 1)); done
  ln -s lumbrel-bench-ca.pem "$W/certs/$h.$i"
  run() { unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$W/certs" "$@"; }
else
  run() { "$@"; }
  TLS_LABEL=tls+ca TLS_CA=(--ca "$TEST_CA")
fi
export BENCH_CA=$TEST_CA   # for the reference client

echo "machine: $(nproc) cores, $(uname -sr), Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6), Dovecot $(dovecot --version | cut -d' ' -f1), $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
connection() {
  if [ "$1" = tls ]; then conn=(--port "$PORTS" --tls --label "$TLS_LABEL" "${TLS_CA[@]}"); else conn=(--port "$PORT"); fi
}
wants steady && for mode in ${BENCH_MODES:-plain tls}; do
  connection $mode
  run "$BIN" steady "${conn[@]}" --server-pid "$DOVECOT_PID" --accounts "$W/steady.accounts" --count 1 --rounds 9
  run "$BIN" steady "${conn[@]}" --server-pid "$DOVECOT_PID" --accounts "$W/steady.accounts" --count 100 --rounds 3
  run "$BIN" steady "${conn[@]}" --server-pid "$DOVECOT_PID" --accounts "$W/steady.accounts" --count 1000 --rounds 1
done
wants first && for mode in ${BENCH_MODES:-plain tls}; do
  connection $mode
  for m in "${SIZES[@]}"; do
    run "$BIN" first "${conn[@]}" --accounts "$W/first-$m.accounts" --floor "$HERE/floor_walk.py" \
      --reference "$HERE/reference_walk.py" --pairs "${BENCH_PAIRS:-5}"
  done
done

# Started helpers (the proxy, a hostile server), stopped by process id.
HELPER_PID=
start_helper() {   # start_helper SCRIPT ARGS...: runs it, waits for its "ready"
  "$PY" "$@" >"$W/helper.out" 2>&1 & HELPER_PID=$!
  for _ in $(seq 250); do grep -q ready "$W/helper.out" 2>/dev/null && return 0; sleep 0.02; done
  echo "run-bench: $1 did not start" >&2; cat "$W/helper.out" >&2; return 1
}
stop_helper() { if [ -n "$HELPER_PID" ]; then kill "$HELPER_PID" 2>/dev/null || true; wait "$HELPER_PID" 2>/dev/null || true; HELPER_PID=; fi; }
trap 'stop_helper; cleanup' EXIT

# The walk against both floors, link by link: behind the proxy half the round trip is added each
# way, for the program and the floors alike.
if wants walk; then
  for link in ${BENCH_WALK_LINKS:-plain:0 tls:0 plain:5 plain:20 plain:50}; do
    mode=${link%%:*} rtt=${link#*:}
    if [ "$mode" = tls ]; then port=$PORTS tls=(--tls "${TLS_CA[@]}") label=$TLS_LABEL; else port=$PORT tls=() label=plain; fi
    rounds=${BENCH_WALK_ROUNDS:-5} floor8=()
    if [ "$rtt" != 0 ]; then
      PROXY=$(free_port)
      start_helper "$HERE/latency_proxy.py" "$PROXY" "$port" "$("$PY" -c "print($rtt / 2)")"
      port=$PROXY label="$label+${rtt}ms"
      rounds=${BENCH_WALK_PROXY_ROUNDS:-3} floor8=(--floor8-rounds "${BENCH_WALK_FLOOR8_ROUNDS:-1}")
    fi
    run "$BIN" first --port "$port" "${tls[@]}" --label "$label" \
      --accounts "$W/first-${BENCH_WALK_SIZE:-10000}.accounts" --floor "$HERE/floor_walk.py" --floor-all \
      "${floor8[@]}" --pairs "$rounds"
    stop_helper
  done
fi

if wants hostile; then
  for c in huge-count folded-subjects long-body huge-header encoded-flood; do
    HP=$(free_port)
    start_helper "$HERE/hostile_server.py" "$HP" "$c"
    run "$BIN" hostile --port "$HP" --name "$c" --seconds "${BENCH_HOSTILE_SECONDS:-60}"
    stop_helper
  done
fi

if wants store; then
  "$BUILD/bench/lumbrel-store-bench" "$HERE/reference_plist.py" --pairs "${BENCH_PAIRS:-5}"
fi
