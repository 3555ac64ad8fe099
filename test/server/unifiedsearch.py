"""Unified search: /ocs/v2.php/search/providers lists the providers tests set
({"id", "name", "order"}, taken as given so that malformed ones can be served), and
/ocs/v2.php/search/providers/<id>/search?term=&cursor= answers a page of the provider's results
({"name", "isPaginated", "cursor", "entries"}). Per provider: its results, a page size, a delay
before the answer (so that answers arrive in any order) and a failure status. Every search is
kept with its term decoded as the server reads it.

The server's own files provider ("files", listed first) is off unless the server was started
with --files-search or a test switches it on ({"filesProvider": true} to /control/search); a
reset returns it to the start-up setting, and a provider "files" set by a test takes its place.
It finds the requesting user's files and folders whose name holds the term in any case (an
empty term finds nothing), by path, five a page; each result opens in the files app at
"?dir=<parent folder>&scrollto=<name>", both percent-encoded."""

import copy
import time
import urllib.parse

from httpcore import HttpError
from serverapp import ServerApp

PREFIX = "search/providers"
FILES_PROVIDER = {"id": "files", "name": "Files", "order": 5}
FILES_PAGE_SIZE = 5


def _start_of(cursor):
    try:
        return max(0, int(cursor)) if cursor else 0
    except ValueError:
        return 0


def _file_result(node):
    segments = node.segments()
    parent = "/" + "/".join(segments[:-1])
    return {"thumbnailUrl": "", "title": node.name, "subline": parent,
            "resourceUrl": "/index.php/apps/files/?dir=%s&scrollto=%s"
                           % (urllib.parse.quote(parent, safe="/"),
                              urllib.parse.quote(node.name, safe="")),
            "icon": "icon-folder" if node.is_dir else "icon-filetype-text",
            "rounded": False, "attributes": {"path": "/" + "/".join(segments)}}


class UnifiedSearch(ServerApp):
    # Whether a fresh (or reset) server has the files provider on: testserver.py --files-search.
    files_default = False

    def set_files_default(self, on):
        with self._lock:
            self.files_default = self._files = bool(on)

    def reset(self):
        with self._lock:
            self._files = self.files_default
            self._providers = []
            self._results = {}  # provider id -> {"entries", "pageSize", "delayMs", "status"}
            self.searches = []  # {"provider", "term", "cursor"} in arrival order

    def matches(self, endpoint):
        return endpoint == PREFIX or endpoint.startswith(PREFIX + "/")

    def answer(self, request, user, endpoint):
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        if endpoint == PREFIX:
            with self._lock:
                own = [dict(FILES_PROVIDER)] if self._own_files() else []
                return own + copy.deepcopy(self._providers)
        parts = endpoint[len(PREFIX) + 1:].split("/")
        if len(parts) != 2 or parts[1] != "search":
            raise HttpError(404, "No such search endpoint")
        provider = parts[0]
        term = request.query_value("term", "")
        cursor = request.query_value("cursor")
        with self._lock:
            self.searches.append({"provider": provider, "term": term, "cursor": cursor})
            own_files = provider == FILES_PROVIDER["id"] and self._own_files()
            known = any(isinstance(p, dict) and p.get("id") == provider for p in self._providers)
            setup = copy.deepcopy(self._results.get(provider, {}))
        if own_files:
            return self._search_files(user.name, term, _start_of(cursor))
        if setup.get("delayMs"):
            time.sleep(setup["delayMs"] / 1000.0)
        if not known:
            raise HttpError(404, "No such provider")
        if setup.get("status"):
            raise HttpError(int(setup["status"]), "The provider failed")
        entries = setup.get("entries", [])
        page_size = int(setup.get("pageSize") or 0) or len(entries) or 1
        start = _start_of(cursor)
        page = entries[start:start + page_size]
        name = next(p.get("name", "") for p in self._providers
                    if isinstance(p, dict) and p.get("id") == provider)
        paginated = setup.get("isPaginated", start + page_size < len(entries))
        return {"name": name, "isPaginated": paginated,
                "cursor": start + len(page), "entries": page}

    def _own_files(self):
        """With the lock held: whether the server's own files provider answers."""
        return self._files and not any(isinstance(p, dict) and p.get("id") == FILES_PROVIDER["id"]
                                       for p in self._providers)

    def _search_files(self, user, term, start):
        # The storage's own tree, under its lock, so that the results agree with the WebDAV
        # listings: what it does not list (the server's bookkeeping, names that are not
        # UTF-8) is not found either.
        needle = term.casefold()
        found = []
        if needle:
            storage = self.state.storage
            with storage.lock:
                folders = [storage.lookup(user, [], deep=True)]
                while folders:
                    for node in folders.pop().sorted_children():
                        if needle in node.name.casefold():
                            found.append(_file_result(node))
                        if node.is_dir:
                            folders.append(node)
            found.sort(key=lambda result: result["attributes"]["path"])
        page = found[start:start + FILES_PAGE_SIZE]
        return {"name": FILES_PROVIDER["name"], "isPaginated": start + FILES_PAGE_SIZE < len(found),
                "cursor": start + len(page), "entries": page}

    def control(self, data):
        """PUT /control/search: {"providers": [...]} and/or {"provider", "entries": [...],
        "pageSize", "delayMs", "status", "isPaginated" (forced on every page)} and/or
        {"filesProvider": bool}; GET: {"searches": [...]}."""
        files = data.get("filesProvider")
        if "filesProvider" in data and not isinstance(files, bool):
            raise HttpError(400, "filesProvider must be true or false")
        with self._lock:
            if files is not None:
                self._files = files
            if "providers" in data:
                self._providers = copy.deepcopy(data["providers"] or [])
            if "provider" in data:
                self._results[data["provider"]] = {k: copy.deepcopy(data.get(k)) for k in
                                                   ("entries", "pageSize", "delayMs", "status",
                                                    "isPaginated")
                                                   if data.get(k) is not None}
            return {"searches": copy.deepcopy(self.searches)}


def search_of(state):
    app = getattr(state, "unified_search", None)
    if app is None:
        app = state.unified_search = UnifiedSearch(state)
        state.apps.append(app)
    return app
