"""The security guard's diagnostics service (PUT ocs/v2.php/apps/security_guard/diagnostics):
served only while the capabilities announce "security_guard"/"diagnostics"; keeps every JSON
report a user sent, as it arrived, for tests to read (control.py)."""

import json
import threading

from httpcore import HttpError

ENDPOINT = "apps/security_guard/diagnostics"
MAX_BODY = 1024 * 1024


class Diagnostics:
    def __init__(self):
        self.lock = threading.Lock()
        self.reports = []

    def reset(self):
        with self.lock:
            self.reports = []


def diagnostics_of(state):
    with state._lock:
        if not hasattr(state, "diagnostics"):
            state.diagnostics = Diagnostics()
        return state.diagnostics


def announced(state):
    guard = state.capabilities_document()["capabilities"].get("security_guard")
    return isinstance(guard, dict) and guard.get("diagnostics") is True


def answer(state, request, user):
    """The OCS data of a report, or HttpError: 404 while not announced, 405 for other verbs,
    400 for a body that is not a JSON object."""
    if not announced(state):
        raise HttpError(404, "Diagnostics are not enabled")
    if request.method != "PUT":
        raise HttpError(405, "Method not allowed")
    body = request.read_body(MAX_BODY)
    try:
        report = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise HttpError(400, "The report is not JSON")
    if not isinstance(report, dict):
        raise HttpError(400, "The report must be a JSON object")
    diagnostics = diagnostics_of(state)
    with diagnostics.lock:
        diagnostics.reports.append({
            "user": user.name,
            "contentType": request.header("Content-Type") or "",
            "report": report,
        })
    return []


# -- control calls (control.py) ------------------------------------------------------------

def control_get(state):
    diagnostics = diagnostics_of(state)
    with diagnostics.lock:
        return {"announced": announced(state), "reports": list(diagnostics.reports)}


def control_set(state, data):
    """{"announce": bool}: announces the service in the capabilities, or withdraws it."""
    announce = data.get("announce")
    if not isinstance(announce, bool):
        raise HttpError(400, "announce is true or false")
    capabilities = state.capabilities_document()["capabilities"]
    capabilities.get("core", {}).pop("status", None)
    if announce:
        capabilities["security_guard"] = {"diagnostics": True}
    else:
        capabilities.pop("security_guard", None)
    state.set_capabilities(capabilities)
