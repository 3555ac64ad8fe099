"""Unified search: /ocs/v2.php/search/providers lists the providers tests set
({"id", "name", "order"}, taken as given so that malformed ones can be served), and
/ocs/v2.php/search/providers/<id>/search?term=&cursor= answers a page of the provider's results
({"name", "isPaginated", "cursor", "entries"}). Per provider: its results, a page size, a delay
before the answer (so that answers arrive in any order) and a failure status. Every search is
kept with its term decoded as the server reads it."""

import copy
import time

from httpcore import HttpError
from serverapp import ServerApp

PREFIX = "search/providers"


class UnifiedSearch(ServerApp):
    def reset(self):
        with self._lock:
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
                return copy.deepcopy(self._providers)
        parts = endpoint[len(PREFIX) + 1:].split("/")
        if len(parts) != 2 or parts[1] != "search":
            raise HttpError(404, "No such search endpoint")
        provider = parts[0]
        term = request.query_value("term", "")
        cursor = request.query_value("cursor")
        with self._lock:
            self.searches.append({"provider": provider, "term": term, "cursor": cursor})
            known = any(isinstance(p, dict) and p.get("id") == provider for p in self._providers)
            setup = copy.deepcopy(self._results.get(provider, {}))
        if setup.get("delayMs"):
            time.sleep(setup["delayMs"] / 1000.0)
        if not known:
            raise HttpError(404, "No such provider")
        if setup.get("status"):
            raise HttpError(int(setup["status"]), "The provider failed")
        entries = setup.get("entries", [])
        page_size = int(setup.get("pageSize") or 0) or len(entries) or 1
        try:
            start = max(0, int(cursor)) if cursor else 0
        except ValueError:
            start = 0
        page = entries[start:start + page_size]
        name = next(p.get("name", "") for p in self._providers
                    if isinstance(p, dict) and p.get("id") == provider)
        paginated = setup.get("isPaginated", start + page_size < len(entries))
        return {"name": name, "isPaginated": paginated,
                "cursor": start + len(page), "entries": page}

    def control(self, data):
        """PUT /control/search: {"providers": [...]} and/or {"provider", "entries": [...],
        "pageSize", "delayMs", "status", "isPaginated" (forced on every page)}; GET: {"searches": [...]}."""
        with self._lock:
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
