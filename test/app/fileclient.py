#!/usr/bin/env python3
"""A file manager's extension in miniature, independent of the program's code: it speaks the
line protocol on the running program's socket and checks what a file manager relies on.

    fileclient.py SOCKET FOLDER WAIT_MS

FOLDER is the synchronised folder as the program registers it. The server holds "a.txt" and
the shared "shared.txt"; the client adds local files and follows their status while the
program syncs them ("refused.txt" the server refuses, "scratch~" is excluded). Each line and
file is waited for WAIT_MS at most, as long as a user waits for it in this build. Prints "OK"
and ends with 0 when everything came as expected, else names what did not and ends with 1.
"""

import os
import socket
import sys
import time

TIMEOUT = 30  # seconds; set from the command line
KNOWN = ("REGISTER_PATH:", "UNREGISTER_PATH:", "STATUS:", "UPDATE_VIEW:", "GET_STRINGS:", "STRING:",
         "GET_MENU_ITEMS:", "MENU_ITEM:", "VERSION:")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Client:
    def __init__(self, path, name):
        self.name = name
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(1.0)
        self.buffer = b""
        self.lines = []
        self.seen = 0  # lines before this one were taken by wait_for

    def send(self, line):
        self.sock.sendall(line.encode("utf-8") + b"\n")

    def _read(self):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        if not data:
            fail("%s: the program closed the connection" % self.name)
        self.buffer += data
        while b"\n" in self.buffer:
            raw, self.buffer = self.buffer.split(b"\n", 1)
            line = raw.decode("utf-8")
            # A name with a line feed must never start a line of its own.
            if not line.startswith(KNOWN):
                fail("%s: a line of no known kind: %r" % (self.name, line))
            self.lines.append(line)

    def wait_for(self, accept, what, since=None):
        """The first line that `accept` accepts, from the line `since` (default: the one after
        the last line taken) on."""
        start = self.seen if since is None else since
        deadline = time.monotonic() + TIMEOUT
        while True:
            for i in range(start, len(self.lines)):
                if accept(self.lines[i]):
                    self.seen = i + 1
                    return self.lines[i]
            if time.monotonic() > deadline:
                fail("%s: no %s; the last lines: %r" % (self.name, what, self.lines[-15:]))
            self._read()

    def wait_line(self, line, since=None):
        return self.wait_for(lambda l: l == line, repr(line), since)

    def close(self):
        self.sock.close()


def wait_path(path):
    deadline = time.monotonic() + TIMEOUT
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            fail("%s never arrived" % path)
        time.sleep(0.1)


def main():
    global TIMEOUT
    socket_path, folder = sys.argv[1], sys.argv[2].rstrip("/")
    TIMEOUT = int(sys.argv[3]) / 1000.0
    local = lambda name: folder + "/" + name

    first = Client(socket_path, "first")
    first.wait_line("REGISTER_PATH:" + folder)
    second = Client(socket_path, "second")
    second.wait_line("REGISTER_PATH:" + folder)
    # One that asks and goes at once, in the middle of its answers.
    leaving = Client(socket_path, "leaving")
    leaving.send("RETRIEVE_FILE_STATUS:" + folder)
    leaving.send("GET_MENU_ITEMS:" + local("a.txt"))
    leaving.close()

    # The server's files arrive, each in its own download that may end before or after the
    # other's: the folder is looked at once all of them are there, as a user waits for them.
    # Looked at earlier, a file still on its way is not asked about, and its download may end
    # before this client asked about anything in its folder: its status then reaches no client.
    for name in ("a.txt", "shared.txt"):
        wait_path(local(name))
    # Every file and folder is asked about.
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            if not name.startswith(".sync_"):
                first.send("RETRIEVE_FILE_STATUS:" + path)
    first.send("RETRIEVE_FILE_STATUS:" + folder)
    # Answers and pushes of the first sync may come in any order.
    first.wait_line("STATUS:OK:" + local("a.txt"), since=0)
    first.wait_line("STATUS:OK+SWM:" + local("shared.txt"), since=0)
    first.seen = len(first.lines)

    # New local files: each one's status follows the sync to its end.
    before = first.seen
    for name in ("new.txt", "refused.txt", "scratch~", "line\nfeed.txt"):
        with open(local(name), "w") as f:
            f.write("local " + name)
    first.wait_line("STATUS:SYNC:" + local("new.txt"))
    first.wait_line("STATUS:OK:" + local("new.txt"))
    first.wait_line("STATUS:ERROR:" + local("refused.txt"), since=before)
    first.wait_for(lambda l: l.startswith("UPDATE_VIEW:" + folder), "UPDATE_VIEW")
    first.send("RETRIEVE_FILE_STATUS:" + local("scratch~"))
    first.wait_line("STATUS:IGNORE:" + local("scratch~"))

    # Strings and menus over the same connection.
    first.send("GET_STRINGS")
    first.wait_line("GET_STRINGS:BEGIN")
    first.wait_for(lambda l: l.startswith("STRING:CONTEXT_MENU_TITLE:"), "context menu title")
    first.wait_line("GET_STRINGS:END")
    first.send("GET_MENU_ITEMS:" + local("a.txt"))
    first.wait_line("GET_MENU_ITEMS:BEGIN")
    first.wait_for(lambda l: l.startswith("MENU_ITEM:SHARE:"), "share entry")
    first.wait_line("GET_MENU_ITEMS:END")

    # The second client asked about nothing: no status reached it.
    second.send("VERSION")
    second.wait_for(lambda l: l.startswith("VERSION:"), "VERSION")
    statuses = [l for l in second.lines if l.startswith("STATUS:")]
    if statuses:
        fail("second: status lines it never asked for: %r" % statuses[:5])
    print("OK")


if __name__ == "__main__":
    main()
