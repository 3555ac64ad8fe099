#!/usr/bin/env bash
# scripts/run.sh with a stand-in for the program: a later call starts what is not running
# next to a running program, the keyring daemon is started once and stopped by its id, the demo
# server's files search finds the demo user's files, --stop returns once everything it ended has
# gone (and fails, naming it, when a process will not end) and removes the autostart entry the
# program made for this build.
set -euo pipefail

SRC=$1
work=$(mktemp -d)
stubborn=""
cleanup() {
  if [ -n "$stubborn" ]; then
    kill -KILL "$stubborn" 2>/dev/null || true
  fi
  HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config TWC_RELEASE_BUILD_DIR=$work/build \
    bash "$SRC/scripts/run.sh" --stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/home" "$work/data" "$work/config" "$work/build/bin"
program=$work/build/bin/ostriva-fenwyke-next
# The set-up call ends at once; the background call runs until it is stopped, or, with
# STUB_IGNORES_TERM set, until it is killed.
cat >"$program" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do
  if [ "$a" = --background ]; then
    if [ -n "${STUB_IGNORES_TERM:-}" ]; then trap '' TERM; fi
    exec sleep 600
  fi
done
exit 0
STUB
chmod +x "$program"
touch -d '+1 hour' "$program"

run() {
  env -u DBUS_SESSION_BUS_ADDRESS HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
    TWC_RELEASE_BUILD_DIR=$work/build bash "$SRC/scripts/run.sh" "$@"
}
state=$work/data/ostriva-fenwyke-next-run
alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }
# Still running: neither gone nor ended and waiting to be reaped by whoever adopted it.
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ]
}

out=$(run) || fail "the first call failed: $out"
for f in program server keyring bus; do
  alive "$state/$f.pid" || fail "no running $f after the first call"
done
grep -qF "$state/demo.secret" <<<"$out" || fail "the output does not say where the demo password is: $out"
keyring=$(cat "$state/keyring.pid")
program_pid=$(cat "$state/program.pid")

# The demo server offers the files search, which finds the demo user's files by name.
printf 'x' >"$state/server/demo/holiday.txt"
titles=$(python3 - "$(cat "$state/server.port")" "$state/demo.secret" <<'PY'
import base64, json, sys, urllib.request
port, secret = sys.argv[1], open(sys.argv[2]).read().strip()
request = urllib.request.Request(
    "http://127.0.0.1:%s/ocs/v2.php/search/providers/files/search?term=holi&format=json" % port,
    headers={"Authorization": "Basic " + base64.b64encode(("demo:" + secret).encode()).decode(),
             "OCS-APIREQUEST": "true"})
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
with opener.open(request, timeout=30) as answer:
    for entry in json.load(answer)["ocs"]["data"]["entries"]:
        print(entry["title"])
PY
) || fail "the demo server's files search failed"
grep -qx 'holiday.txt' <<<"$titles" || fail "the demo server's files search did not find holiday.txt: $titles"

# The server went down while the program runs: the next call brings it back, nothing else.
kill "$(cat "$state/server.pid")"
for _ in $(seq 1 50); do alive "$state/server.pid" || break; sleep 0.1; done
out=$(run) || fail "the call with the program running failed: $out"
alive "$state/server.pid" || fail "the server was not started again"
[ "$(cat "$state/program.pid")" = "$program_pid" ] || fail "a second program was started"
[ "$(cat "$state/keyring.pid")" = "$keyring" ] || fail "a second keyring daemon was started"

mkdir -p "$work/config/autostart"
entry="$work/config/autostart/Ostriva Fenwyke Next.desktop"
printf '[Desktop Entry]\nExec="%s" --background\n' "$program" >"$entry"
other="$work/config/autostart/other.desktop"
printf '[Desktop Entry]\nExec=/usr/bin/true\n' >"$other"
pids=$(cat "$state/program.pid" "$state/server.pid" "$state/keyring.pid" "$state/bus.pid")
out=$(run --stop) || fail "--stop failed"
grep -qx 'Stopped.' <<<"$out" || fail "--stop did not say it stopped: $out"
# "Stopped." comes once all are gone: no waiting here.
for pid in $pids; do
  ! running "$pid" || fail "process $pid still runs after --stop"
done
[ ! -e "$entry" ] || fail "the demo's autostart entry is still there"
[ -e "$other" ] || fail "another autostart entry was removed"

# A program that ignores SIGTERM: --stop ends the rest, then fails naming it, and keeps its id
# for a later --stop.
out=$(STUB_IGNORES_TERM=1 run) || fail "the call after --stop failed: $out"
stubborn=$(cat "$state/program.pid")
others=$(cat "$state/server.pid" "$state/keyring.pid" "$state/bus.pid")
if run --stop >"$work/stop.out" 2>"$work/stop.err"; then
  fail "--stop succeeded while the program still runs"
fi
grep -q "the program (process $stubborn)" "$work/stop.err" || fail "--stop did not name the program: $(cat "$work/stop.err")"
! grep -q 'Stopped' "$work/stop.out" || fail "--stop said it stopped while the program runs"
kill -0 "$stubborn" 2>/dev/null || fail "the program that ignores SIGTERM ended"
[ "$(cat "$state/program.pid" 2>/dev/null)" = "$stubborn" ] || fail "the program's pid file was not kept"
for pid in $others; do
  ! running "$pid" || fail "process $pid still runs after the failed --stop"
done
for f in server keyring bus; do
  [ ! -e "$state/$f.pid" ] || fail "the pid file of the $f that ended is still there"
done
echo "run.sh: 1 passed, 0 failed"
