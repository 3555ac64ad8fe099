"""The entries and properties a PROPFIND would list, for the control endpoint: test fixtures
read the server's state this way without passing the injected faults or filling the request
log that the test asserts on."""

import davnamespaces as ns
import davprops
from httpcore import HttpError


def _text(value):
    """A property value the way the client's listing parser keeps it: child elements as
    "<name>text</name>" without prefixes."""
    if isinstance(value, davprops.Elements):
        return "".join("<%s>%s</%s>" % (ns.split_clark(item[0])[1], _text(item[1]),
                                         ns.split_clark(item[0])[1])
                       for item in value.items)
    return "" if value is None else str(value)


def _entry(storage, user, node, base_url):
    ctx = davprops.PropContext(storage, user, node, base_url)
    properties = {}
    for name in davprops.allprop_names(node):
        value = davprops.value_of(ctx, name)
        if value is not None:
            properties[name] = _text(value)
    return {"path": "/".join(node.segments()), "isDirectory": node.is_dir,
            "properties": properties}


def list_entries(storage, user, segments, depth, base_url):
    """depth "0": the entry; "1": and its children; "infinity": and everything below.
    Entries come parents first, children sorted by name."""
    if depth not in ("0", "1", "infinity"):
        raise HttpError(400, "depth is \"0\", \"1\" or \"infinity\"")
    with storage.lock:
        node = storage.lookup(user.name, segments, deep=True)
        if node is None:
            raise HttpError(404, "No entry %s" % "/".join(segments))
        out = []
        pending = [(node, 0)]
        limit = {"0": 0, "1": 1, "infinity": None}[depth]
        while pending:
            current, level = pending.pop(0)
            out.append(_entry(storage, user, current, base_url))
            if current.is_dir and (limit is None or level < limit):
                pending[0:0] = [(child, level + 1) for child in current.sorted_children()]
        return out
