"""Navigation apps chosen per user: a control call replaces the fixed list of navigation.py for
one user (an empty list: a server without apps); reset restores the fixed list for everybody."""

import copy

from serverapp import ServerApp


class NavigationApps(ServerApp):
    def reset(self):
        with self._lock:
            self._apps = {}  # user -> [{"id", "name", "path", "icon", "order"}]

    def apps_for(self, user_name):
        """The user's apps, or None for the fixed list."""
        with self._lock:
            apps = self._apps.get(user_name)
            return copy.deepcopy(apps) if apps is not None else None

    def control(self, data):
        """PUT /control/navigation: {"user", "apps": [...] | null (the fixed list)}."""
        with self._lock:
            user = data.get("user")
            if not isinstance(user, str) or not user:
                from httpcore import HttpError
                raise HttpError(400, "A user is needed")
            if data.get("apps") is None:
                self._apps.pop(user, None)
            else:
                self._apps[user] = copy.deepcopy(data["apps"])
            return {"apps": copy.deepcopy(self._apps)}


def navigation_apps_of(state):
    app = getattr(state, "navigation_apps", None)
    if app is None:
        app = state.navigation_apps = NavigationApps(state)
        state.apps.append(app)
    return app
