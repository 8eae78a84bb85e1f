#!/usr/bin/env bash
# with-services.sh <command...>: starts the test services as child processes (a private session
# bus, Xvfb with a tray, PulseAudio with a null sink, Dovecot with plain and TLS POP3), exports
# what the tests need, runs the command and stops every service by its process id. Exits with
# the command's status.
set -euo pipefail
. "$(dirname "$0")/dovecot-conf.sh"
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

T=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-test.XXXXXX")
chmod 755 "$T"       # dovecot's users must reach the mail folders below it
PIDS=()
cleanup() {
  local i
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  # A service that ignores the request is killed after a grace period, so a run never hangs here.
  local end=$((SECONDS + 15)) p
  for p in "${PIDS[@]}"; do
    while kill -0 "$p" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.05; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$T"
}
trap cleanup EXIT

# wait_for <seconds> <command...>: polls the command until it succeeds or the time is up.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $end ]; then
      echo "run-tests: gave up waiting for: $*" >&2
      # The services' logs go with the folder at exit: show their ends now, for a CI log.
      for f in "$T"/*.log "$T"/pop3/dovecot.out "$T"/pop3/dovecot.log; do
        if [ -s "$f" ]; then echo "--- $f" >&2; tail -n 20 "$f" >&2; fi
      done
      return 1
    fi
    sleep 0.02
  done
}
nonempty() { [ -s "$1" ]; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

export XDG_RUNTIME_DIR=$T/xdg HOME=$T/home XDG_CONFIG_HOME=$T/home/.config XDG_DATA_HOME=$T/home/.local/share
export XDG_CACHE_HOME=$T/home/.cache XDG_CONFIG_DIRS=$T/etc-xdg XDG_DATA_DIRS=$T/share:/usr/share
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_DIRS" "$T/share"
unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

# 1. A private session bus with no service folders, so nothing is started on demand.
cat > "$T/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:dir=$T</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
CONF
export TEST_BUS_CONFIG=$T/bus.conf
dbus-daemon --config-file="$T/bus.conf" --nofork --print-address=3 3>"$T/bus.addr" 2>"$T/bus.log" & PIDS+=($!)
wait_for 10 nonempty "$T/bus.addr"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$T/bus.addr")

# 2. An X server on a free display, and an XEmbed tray at its top right.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$T/display" 2>"$T/xvfb.log" & PIDS+=($!)
wait_for 20 nonempty "$T/display"
export DISPLAY=:$(head -1 "$T/display") TEST_DISPLAY=:$(head -1 "$T/display")
trayer --edge top --align right --widthtype request --height 32 --SetDockType true >"$T/trayer.log" 2>&1 & PIDS+=($!)
tray_up() { xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; }
wait_for 10 tray_up
export TEST_TRAY=1

# 3. Audio: PulseAudio with a null sink whose monitor tests can record.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr \
  -L 'module-null-sink sink_name=testsink' -L module-native-protocol-unix >"$T/pulse.log" 2>&1 & PIDS+=($!)
wait_for 20 pactl info
export TEST_PULSE_SINK=testsink

# 4. POP3: Dovecot on 127.0.0.1 with a throw-away CA, plain and TLS listeners and a maildir.
P=$T/pop3
mkdir -p "$P/home" "$P/tls"
( cd "$P/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=Lumbrel Test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -keyout ca.key -out ca.crt
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile ext -out server.crt
  # a second, unrelated CA whose server certificate no test trusts
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=Untrusted CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -keyout other-ca.key -out other-ca.crt
  chmod 644 server.key ) >/dev/null 2>&1
export TEST_POP3_USER=alice TEST_POP3_PASSWORD='secret-ä1'
printf '%s:{PLAIN}%s\n' "$TEST_POP3_USER" "$TEST_POP3_PASSWORD" > "$P/users"
export TEST_POP3_USERS_FILE=$P/users TEST_POP3_HOME=$P/home
export TEST_POP3_PORT=$(free_port) TEST_POP3S_PORT=$(free_port)
export TEST_CA=$P/tls/ca.crt TEST_OTHER_CA=$P/tls/other-ca.crt
export TEST_MAILDIR=$P/home/$TEST_POP3_USER/Maildir
mkdir -p "$TEST_MAILDIR"/{new,cur,tmp}
write_dovecot_conf "$P" "$P/tls" "$P/users" "$P/home" "$TEST_POP3_PORT" "$TEST_POP3S_PORT" \
  "process_limit = 200"
chown -R nobody:nogroup "$P/home"
dovecot -F -c "$P/dovecot.conf" >"$P/dovecot.out" 2>&1 & PIDS+=($!)
wait_for 20 port_open "$TEST_POP3_PORT"
wait_for 20 port_open "$TEST_POP3S_PORT"

echo "with-services: ready (display $DISPLAY, POP3 $TEST_POP3_PORT/$TEST_POP3S_PORT)" >&2
status=0
"$@" || status=$?
exit $status
