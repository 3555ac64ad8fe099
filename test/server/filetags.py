"""File tags of an entry, as a control call sets them: the user's own tags (vy:tags, one
<vy:tag> element each) and the system tags (vy:system-tags, one <vy:system-tag> element each
with attributes such as vy:id, vy:can-assign and vy:checked). Listed only when a PROPFIND
names them, empty for an entry without tags.

  PUT /control/filetags  {"user", "path", "tags": [text], "systemTags": [{"name": text,
                         attribute: text|bool|number, ...}]} replaces the entry's tags
"""

import davnamespaces as ns
import davprops
from httpcore import HttpError
from storage import split_path


def _attribute_text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def _tag_elements(tags):
    return davprops.Elements([(ns.clark(ns.VY, "tag"), tag) for tag in tags])


def _system_tag_elements(tags):
    items = []
    for tag in tags:
        attributes = {ns.clark(ns.VY, key): _attribute_text(value)
                      for key, value in tag.items() if key != "name"}
        items.append((ns.clark(ns.VY, "system-tag"), tag.get("name", ""), attributes))
    return davprops.Elements(items)


# An entry's tags are kept with its property overrides; without any it has none.
@davprops.register(ns.VY, "tags", allprop=False)
def _tags(ctx):
    return davprops.Elements()


@davprops.register(ns.VY, "system-tags", allprop=False)
def _system_tags(ctx):
    return davprops.Elements()


def control(state, data):
    """The control call: the body checked, the tags put on the entry."""
    user = data.get("user")
    path = data.get("path", "")
    if not isinstance(user, str) or state.users.get(user) is None:
        raise HttpError(400, "Unknown user")
    if not isinstance(path, str):
        raise HttpError(400, "path must be a string")
    tags = data.get("tags", [])
    system_tags = data.get("systemTags", [])
    if not isinstance(tags, list) or not all(isinstance(t, str) for t in tags):
        raise HttpError(400, "tags is a list of texts")
    if not isinstance(system_tags, list) or not all(
            isinstance(t, dict) and isinstance(t.get("name", ""), str) for t in system_tags):
        raise HttpError(400, "systemTags is a list of objects with a name")
    # The path is given decoded, as in the data folder.
    segments = split_path("/".join(p.replace("%", "%25") for p in path.split("/")))
    with state.storage.lock:
        node = state.storage.lookup(user, segments)
        if node is None:
            raise HttpError(404, "No entry %s" % path)
        node.props[ns.clark(ns.VY, "tags")] = _tag_elements(tags)
        node.props[ns.clark(ns.VY, "system-tags")] = _system_tag_elements(system_tags)
    return {}
