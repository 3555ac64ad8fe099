"""The terms-of-service app: whether each user has accepted the terms, its OCS answer
("ocs"."data"."hasSigned"), and the refusal of the WebDAV requests of a user who has not
(403 with the app's exception). Every user has accepted at start and after a reset."""

import threading

from httpcore import HttpError

ENDPOINT = "apps/terms_of_service/terms"
EXCEPTION = "TWA\\TermsOfService\\TermsNotSignedException"
TERMS = [{"id": 1, "countryCode": "--", "languageCode": "en",
          "body": "Be kind to the server.", "renderedBody": "<p>Be kind to the server.</p>"}]


class Terms:
    def __init__(self):
        self._lock = threading.Lock()
        self._not_signed = set()

    def set_signed(self, user, signed):
        with self._lock:
            if signed:
                self._not_signed.discard(user)
            else:
                self._not_signed.add(user)

    def has_signed(self, user):
        with self._lock:
            return user not in self._not_signed

    def reset(self):
        with self._lock:
            self._not_signed.clear()

    def answer(self, request, user):
        """The "data" of the OCS answer."""
        if request.method != "GET":
            raise HttpError(405, "Method not allowed")
        return {"terms": TERMS, "languages": {"en": "English"},
                "hasSigned": self.has_signed(user.name)}

    def check_webdav(self, user):
        if not self.has_signed(user.name):
            raise HttpError(403, "Terms of service not signed!", EXCEPTION)


def terms_of(state):
    terms = getattr(state, "terms_of_service", None)
    if terms is None:
        terms = state.terms_of_service = Terms()
    return terms
