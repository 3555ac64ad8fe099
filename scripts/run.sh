#!/usr/bin/env bash
# Runs the client program in the background, without any window, and keeps a local folder in
# two-way sync.
#
#   bash scripts/run.sh                              against the project's test server
#   bash scripts/run.sh --server URL --user NAME     against a real server; the app password
#                                                    is read from standard input
#   bash scripts/run.sh --stop                       ends what an earlier call started
#
# The first call installs what is missing, builds the release program and sets the account
# and its local folder up; later calls only start what is not running (the test server, say,
# while the program still runs). The demo's password is in the state folder the output names.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROGRAM_NAME=ostriva-fenwyke-next
BUILD_DIR=${TWC_RELEASE_BUILD_DIR:-$SRC/build/release}
PROGRAM=$BUILD_DIR/bin/$PROGRAM_NAME
STATE=${XDG_DATA_HOME:-$HOME/.local/share}/$PROGRAM_NAME-run
DEMO_USER=demo

usage() {
  sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

server_url=""
user_name=""
stop=false
while [ $# -gt 0 ]; do
  case "$1" in
    --server) [ $# -ge 2 ] || { echo "run.sh: --server needs a URL" >&2; exit 2; }; server_url=$2; shift 2 ;;
    --user) [ $# -ge 2 ] || { echo "run.sh: --user needs a name" >&2; exit 2; }; user_name=$2; shift 2 ;;
    --stop) stop=true; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -n "$server_url" ] && [ -z "$user_name" ] || [ -z "$server_url" ] && [ -n "$user_name" ]; then
  echo "run.sh: --server and --user go together" >&2
  exit 2
fi

mkdir -p "$STATE"
chmod 700 "$STATE"

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

if $stop; then
  # Only processes this script started, by the ids it wrote down. All get the end signal at
  # once and are then waited for together: "Stopped." means they are gone, so that a call
  # right after it starts afresh rather than beside a server or bus on its way out.
  declare -A what=([program]="the program" [server]="the test server"
    [keyring]="the keyring daemon" [bus]="the session bus")
  waiting=()
  for name in program server keyring bus; do
    if alive "$STATE/$name.pid"; then
      kill "$(cat "$STATE/$name.pid")" 2>/dev/null || true
      waiting+=("$name")
    else
      rm -f "$STATE/$name.pid"
    fi
  done
  # A process that ended but waits for whoever adopted it to reap it is gone as well.
  running() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
  }
  deadline=$((SECONDS + 10))
  while [ ${#waiting[@]} -gt 0 ]; do
    left=()
    for name in "${waiting[@]}"; do
      if running "$(cat "$STATE/$name.pid")"; then
        left+=("$name")
      else
        rm -f "$STATE/$name.pid"
      fi
    done
    waiting=("${left[@]}")
    [ ${#waiting[@]} -gt 0 ] && [ $SECONDS -lt $deadline ] || break
    sleep 0.1
  done
  # One still running keeps its pid file, so that a later --stop tries again.
  stubborn=0
  for name in "${waiting[@]}"; do
    echo "run.sh: ${what[$name]} (process $(cat "$STATE/$name.pid")) did not end; its id stays in $STATE/$name.pid" >&2
    stubborn=1
  done
  # The program adds itself to the desktop's autostart after its set-up; an entry that starts
  # this build is the demo's and goes with it. Entries of other installations stay.
  autostart_entry="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/Ostriva Fenwyke Next.desktop"
  if [ -f "$autostart_entry" ] && grep -qF "$PROGRAM" "$autostart_entry"; then
    rm -f "$autostart_entry"
  fi
  if [ $stubborn -ne 0 ]; then
    exit 1
  fi
  echo "Stopped."
  exit 0
fi

# A running program keeps running; only what is not running is started next to it.
program_running=false
if alive "$STATE/program.pid"; then
  program_running=true
fi

# The password of a real server comes before anything slow, while the user is still there.
app_password=""
if [ -n "$server_url" ]; then
  profile=$(printf '%s@%s' "$user_name" "$server_url" | sha1sum | cut -c1-12)
  if [ ! -f "$STATE/$profile/setup-done" ] && ! $program_running; then
    if [ -t 0 ]; then
      read -rs -p "App password for $user_name at $server_url: " app_password
      echo
    else
      IFS= read -r app_password || true
    fi
    if [ -z "$app_password" ]; then
      echo "run.sh: no app password on standard input" >&2
      exit 2
    fi
  fi
else
  profile=demo
fi
PROFILE_DIR=$STATE/$profile
mkdir -p "$PROFILE_DIR"
CONF_DIR=$PROFILE_DIR/config
LOG_DIR=$PROFILE_DIR/logs

if ! $program_running && { [ ! -x "$PROGRAM" ] || [ -n "$(find "$SRC/src" "$SRC/CMakeLists.txt" -newer "$PROGRAM" -print -quit 2>/dev/null)" ]; }; then
  echo "Building the program (scripts/build.sh)..."
  bash "$SRC/scripts/build.sh"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

# The program keeps the app password in the keychain. Without a desktop session there is none:
# a session bus of our own with gnome-keyring on it, its keyring kept in the state folder.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || alive "$STATE/bus.pid"; then
  if ! alive "$STATE/bus.pid"; then
    bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    printf '%s\n' "$bus_info" | sed -n 1p >"$STATE/bus.address"
    printf '%s\n' "$bus_info" | sed -n 2p >"$STATE/bus.pid"
  fi
  DBUS_SESSION_BUS_ADDRESS=$(cat "$STATE/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  if ! alive "$STATE/keyring.pid"; then
    mkdir -p "$STATE/keyring"
    chmod 700 "$STATE/keyring"
    # The keyring's own password stays on this machine, readable by its owner only.
    if [ ! -f "$STATE/keyring.secret" ]; then
      (umask 077; head -c 24 /dev/urandom | base64 >"$STATE/keyring.secret")
    fi
    # In the foreground of a background job of ours, so that its id is known and --stop can
    # end exactly this daemon.
    XDG_DATA_HOME=$STATE/keyring nohup gnome-keyring-daemon --foreground --unlock --components=secrets \
      <"$STATE/keyring.secret" >"$STATE/keyring.out" 2>&1 &
    echo $! >"$STATE/keyring.pid"
    for _ in $(seq 1 50); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
      alive "$STATE/keyring.pid" || break
      sleep 0.1
    done
  fi
fi

program_args=(--confdir "$CONF_DIR" --logdir "$LOG_DIR" --logexpire 48)

if [ -z "$server_url" ]; then
  # The embedded default server: the test server with one demo user, its data kept here.
  SERVER_DATA=$STATE/server
  mkdir -p "$SERVER_DATA"
  if [ ! -f "$STATE/demo.secret" ]; then
    (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$STATE/demo.secret")
  fi
  demo_password=$(cat "$STATE/demo.secret")
  if [ ! -f "$STATE/server.port" ]; then
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' >"$STATE/server.port"
  fi
  port=$(cat "$STATE/server.port")
  if ! alive "$STATE/server.pid"; then
    # The users go through the environment, not the command line that every user can read.
    # The files search lets the tray window's search find the demo user's files.
    TWC_TESTSERVER_USERS="$DEMO_USER:$demo_password" nohup python3 "$SRC/test/server/testserver.py" \
      --port "$port" --data "$SERVER_DATA" --ignore-stdin --files-search >"$STATE/server.out" 2>&1 </dev/null &
    echo $! >"$STATE/server.pid"
    for _ in $(seq 1 100); do
      grep -q '^PORT ' "$STATE/server.out" 2>/dev/null && break
      alive "$STATE/server.pid" || break
      sleep 0.1
    done
    if ! grep -q '^PORT ' "$STATE/server.out" 2>/dev/null; then
      echo "run.sh: the test server did not start:" >&2
      cat "$STATE/server.out" >&2
      rm -f "$STATE/server.pid"
      exit 1
    fi
  fi
  server_url=http://127.0.0.1:$port
  user_name=$DEMO_USER
  app_password=$demo_password
  server_folder="$SERVER_DATA/$DEMO_USER (WebDAV: $server_url/remote.php/dav/files/$DEMO_USER/)"
  LOCAL_FOLDER=$HOME/OstrivaFenwykeDemo
else
  server_folder="/ on $server_url as $user_name"
  LOCAL_FOLDER=$HOME/OstrivaFenwyke-$user_name
fi

if ! $program_running && [ ! -f "$PROFILE_DIR/setup-done" ]; then
  echo "Setting up the account $user_name at $server_url with the local folder $LOCAL_FOLDER..."
  # The app password reaches the program through its environment, which only its owner can
  # read, rather than through the command line, which every user can.
  if ! TALLOWIN_APP_PASSWORD=$app_password "$PROGRAM" "${program_args[@]}" --serverurl "$server_url" \
      --userid "$user_name" --localdirpath "$LOCAL_FOLDER" </dev/null >"$PROFILE_DIR/setup.out" 2>&1; then
    echo "run.sh: the set-up failed; the end of its log:" >&2
    cat "$LOG_DIR"/*doduvozired.log* 2>/dev/null | grep -aE "accountsetupcommandline" | tail -n 3 >&2 || true
    exit 1
  fi
  printf '%s\n' "$LOCAL_FOLDER" >"$PROFILE_DIR/setup-done"
fi
app_password=""
LOCAL_FOLDER=$(cat "$PROFILE_DIR/setup-done" 2>/dev/null || echo "$LOCAL_FOLDER")

if $program_running; then
  echo "The program was running already (process $(cat "$STATE/program.pid")); what it needs runs now too."
else
  nohup "$PROGRAM" "${program_args[@]}" --background </dev/null >"$PROFILE_DIR/program.out" 2>&1 &
  echo $! >"$STATE/program.pid"
  echo "The program runs in the background (process $(cat "$STATE/program.pid"))."
fi
echo "Local folder:  $LOCAL_FOLDER"
echo "Server folder: $server_folder"
if [ "$profile" = demo ]; then
  echo "Demo login:    user $DEMO_USER, password in $STATE/demo.secret"
fi
echo "Logs:          $LOG_DIR"
echo "To stop:       bash scripts/run.sh --stop"
