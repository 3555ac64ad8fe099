#!/usr/bin/env python3
"""The project's loopback test server: a small stand-in for a Vantory server (status.php,
OCS capabilities and user, WebDAV on a data folder) with a control endpoint for tests.

It listens on 127.0.0.1, on a free port unless --port says otherwise (with --tls it speaks
HTTPS, with a self-signed certificate written to <data>/.twc-server/tls/cert.pem), and prints
one line
    PORT <port> TOKEN <control token>
to stdout once it accepts connections. It ends when its stdin reaches end of file (so it goes
with the test that started it) or on SIGTERM/SIGINT.

Users come from --user name:password (repeatable) or the environment variable
TWC_TESTSERVER_USERS ("name:password,name:password"); the environment keeps passwords off
the command line. Without either, one user "alice" with a random password is made and
named on stderr.

With --files-search the unified search offers the server's own files provider, which finds the
requesting user's files and folders by name (for demos); tests switch it with PUT
/control/search {"filesProvider": true|false}, and a reset returns it to the start-up setting
(unifiedsearch.py).
"""

import argparse
import os
import secrets
import shutil
import signal
import sys
import tempfile
import threading

from app import App
from auth import User, UserError, parse_user_spec
from httpcore import Server
import push
import storestate
import tlscert
import unifiedsearch
from serverstate import ServerState

USERS_ENV = "TWC_TESTSERVER_USERS"
TOKEN_ENV = "TWC_TESTSERVER_TOKEN"


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: a free one)")
    p.add_argument("--data", help="data folder (default: a temporary one, removed at exit)")
    p.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                   help="a user; may be repeated")
    p.add_argument("--token", help="control token (default: random; also %s)" % TOKEN_ENV)
    p.add_argument("--ignore-stdin", action="store_true",
                   help="do not end at the end of stdin (for manual runs in the background)")
    p.add_argument("--tls", action="store_true",
                   help="serve HTTPS with a self-signed certificate made at start-up")
    p.add_argument("--tls-client-ca", metavar="PEM",
                   help="with --tls, ask clients for a certificate issued by this CA (optional)")
    p.add_argument("--tls-client-required", action="store_true",
                   help="with --tls-client-ca, refuse a handshake without such a certificate")
    p.add_argument("--files-search", action="store_true",
                   help="offer the files provider of the unified search, which finds the "
                        "users' files by name")
    p.add_argument("--verbose", action="store_true", help="log every request to stderr")
    return p.parse_args(argv)


def make_users(args):
    specs = list(args.user)
    env = os.environ.get(USERS_ENV, "")
    specs += [s for s in env.split(",") if s]
    if specs:
        return [parse_user_spec(s) for s in specs], False
    return [User("alice", secrets.token_urlsafe(12))], True


def main(argv):
    args = parse_args(argv)
    try:
        users, generated = make_users(args)
    except UserError as e:
        sys.stderr.write("testserver: %s\n" % e)
        return 2
    token = args.token or os.environ.get(TOKEN_ENV) or secrets.token_hex(16)

    temporary = args.data is None
    data_dir = tempfile.mkdtemp(prefix="twc-testserver-") if temporary else args.data
    os.makedirs(data_dir, exist_ok=True)

    stop = threading.Event()

    def cleanup_and_exit(code):
        if temporary:
            shutil.rmtree(data_dir, ignore_errors=True)
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code)

    try:
        state = ServerState(data_dir, users, token)
        unifiedsearch.search_of(state).set_files_default(args.files_search)
        context = None
        if args.tls:
            context = tlscert.server_context(os.path.join(data_dir, ".twc-server", "tls"),
                                             args.tls_client_ca, args.tls_client_required)
        server = Server(("127.0.0.1", args.port), App(state), verbose=args.verbose,
                        ssl_context=context)
        push.push_of(state).origin = "%s://127.0.0.1:%d" % ("wss" if args.tls else "ws", server.port)
    except (OSError, UserError, ImportError, ValueError) as e:
        sys.stderr.write("testserver: cannot start: %s\n" % e)
        cleanup_and_exit(1)

    # A data folder that outlives this run keeps the ids and ETags for the next one.
    saver = None if temporary else storestate.Saver(state.storage)

    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.5},
                     daemon=True).start()

    if not args.ignore_stdin:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except (OSError, ValueError):
                pass
            stop.set()
        threading.Thread(target=watch_stdin, daemon=True).start()

    if generated:
        sys.stderr.write("testserver: user alice, password %s\n" % users[0].password)
    sys.stdout.write("PORT %d TOKEN %s\n" % (server.port, token))
    sys.stdout.flush()

    while not stop.wait(1.0):
        pass
    try:
        server.socket.close()
    except OSError:
        pass
    if saver is not None:
        saver.stop()
    cleanup_and_exit(0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
