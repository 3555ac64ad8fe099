"""App passwords: issued by the browser login flow (loginflow.py), each accepted by Basic
authentication in place of its user's password until it is revoked, by a test through the
control endpoint or by the client that holds it (DELETE "/ocs/v2.php/core/apppassword")."""

import base64
import binascii
import hmac
import secrets

from serverapp import ServerApp


class AppPasswords(ServerApp):
    def reset(self):
        with self._lock:
            self._entries = []  # [{"id", "user", "password", "revoked"}], oldest first
            self._next_id = 1

    def issue(self, user):
        """A fresh app password for the user."""
        password = secrets.token_urlsafe(48)
        with self._lock:
            self._entries.append({"id": self._next_id, "user": user, "password": password,
                                  "revoked": False})
            self._next_id += 1
        return password

    def user_of(self, authorization):
        """(user name, app password) that a Basic Authorization header proves, or None."""
        scheme, _, credentials = (authorization or "").partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            decoded = base64.b64decode(credentials.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return None
        name, sep, password = decoded.partition(":")
        if not sep or not password:
            return None
        with self._lock:
            for entry in self._entries:
                if not entry["revoked"] and entry["user"] == name and hmac.compare_digest(
                        entry["password"].encode("utf-8"), password.encode("utf-8")):
                    return name, entry["password"]
        return None

    def revoke(self, user=None, password=None, entry_id=None):
        """Revokes the matching app passwords (all of the user's without a password or id);
        answers how many were revoked."""
        revoked = 0
        with self._lock:
            for entry in self._entries:
                if entry["revoked"] or (user is not None and entry["user"] != user) or \
                        (password is not None and entry["password"] != password) or \
                        (entry_id is not None and entry["id"] != entry_id):
                    continue
                entry["revoked"] = True
                revoked += 1
        return revoked

    def snapshot(self):
        with self._lock:
            return [dict(e) for e in self._entries]


def app_passwords_of(state):
    with state._lock:
        app = getattr(state, "app_passwords", None)
        if app is None:
            app = state.app_passwords = AppPasswords(state)
            state.apps.append(app)
        return app
