"""The server's users and HTTP basic authentication."""

import base64
import binascii
import hmac
import re

REALM = "Vantory"
# A user name becomes a folder name in the data folder: keep it to a safe alphabet.
USER_NAME = re.compile(r"^[A-Za-z0-9_@-][A-Za-z0-9_.@-]{0,63}$")


class UserError(ValueError):
    pass


class User:
    def __init__(self, name, password, display_name=None, email=None, quota=None):
        if not USER_NAME.match(name):
            raise UserError("invalid user name %r" % name)
        if not password:
            raise UserError("user %s needs a password" % name)
        self.name = name
        self.password = password
        self.display_name = display_name or name.capitalize()
        self.email = email if email is not None else "%s@example.org" % name
        self.quota = quota  # bytes, or None for no limit
        self.initial_password = password
        # The id the user endpoint answers; None: the user's own name. Another id stands for
        # a server that logged the credentials in as somebody else.
        self.answered_id = None

    def restore(self):
        """The password and id of the start, undoing the control calls."""
        self.password = self.initial_password
        self.answered_id = None


def parse_user_spec(spec):
    """'name:password' -> User."""
    name, sep, password = spec.partition(":")
    if not sep:
        raise UserError("a user is given as name:password")
    return User(name, password)


class Users:
    def __init__(self, users):
        self._users = {}
        for user in users:
            if user.name in self._users:
                raise UserError("user %s given twice" % user.name)
            self._users[user.name] = user

    def names(self):
        return list(self._users)

    def get(self, name):
        return self._users.get(name)

    def set_password(self, name, password):
        """A new password for the user; None revokes it, so that every login fails."""
        self._users[name].password = password

    def restore(self):
        for user in self._users.values():
            user.restore()

    def authenticate(self, authorization):
        """The user that the Authorization header proves, or None."""
        if not authorization:
            return None
        scheme, _, credentials = authorization.partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            decoded = base64.b64decode(credentials.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return None
        name, sep, password = decoded.partition(":")
        user = self._users.get(name)
        if not sep or user is None or user.password is None:
            return None
        if not hmac.compare_digest(user.password.encode("utf-8"), password.encode("utf-8")):
            return None
        return user

    @staticmethod
    def challenge():
        return 'Basic realm="%s", charset="UTF-8"' % REALM
