#!/usr/bin/env bash
# scripts/run.sh with a stand-in for the program: a later call starts what is not running
# next to a running program, the keyring daemon is started once and stopped by its id, and
# --stop removes the autostart entry the program made for this build.
set -euo pipefail

SRC=$1
work=$(mktemp -d)
cleanup() {
  HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config TWC_RELEASE_BUILD_DIR=$work/build \
    bash "$SRC/scripts/run.sh" --stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/home" "$work/data" "$work/config" "$work/build/bin"
program=$work/build/bin/ostriva-fenwyke-next
# The set-up call ends at once; the background call runs until it is stopped.
cat >"$program" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do [ "$a" = --background ] && exec sleep 600; done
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

out=$(run) || fail "the first call failed: $out"
for f in program server keyring bus; do
  alive "$state/$f.pid" || fail "no running $f after the first call"
done
grep -qF "$state/demo.secret" <<<"$out" || fail "the output does not say where the demo password is: $out"
keyring=$(cat "$state/keyring.pid")
program_pid=$(cat "$state/program.pid")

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
run --stop >/dev/null || fail "--stop failed"
for pid in $pids; do
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs after --stop"
done
[ ! -e "$entry" ] || fail "the demo's autostart entry is still there"
[ -e "$other" ] || fail "another autostart entry was removed"
echo "run.sh: 1 passed, 0 failed"
