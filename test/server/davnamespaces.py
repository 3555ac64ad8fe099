"""WebDAV namespaces the server family speaks.

The tw: and vy: URIs must equal the client's (src/libsync/davnamespaces.h); a test compares
them through the control endpoint's info document.
"""

DAV = "DAV:"
TW = "http://tallowin.org/ns"
VY = "http://vantory.org/ns"
# Namespace of the properties the OCS specification defines ("share-permissions").
OCS = "http://open-collaboration-services.org/ns"
# Namespace of the exception and message elements in WebDAV error bodies.
ERRORS = "http://sabredav.org/ns"

PREFIXES = {
    DAV: "d",
    TW: "tw",
    VY: "vy",
    OCS: "oc",
    ERRORS: "s",
}
NAMESPACES_BY_PREFIX = {prefix: ns for ns, prefix in PREFIXES.items()}


def clark(namespace, name):
    return "{%s}%s" % (namespace, name)


def split_clark(name):
    """'{ns}local' -> (ns, local)."""
    if name.startswith("{"):
        end = name.index("}")
        return name[1:end], name[end + 1:]
    return "", name


def parse_property_name(text):
    """Accepts '{ns}name', 'd:name'/'tw:name'/'vy:name', 'ns:name' (split at the last colon)
    or a bare DAV name; returns the Clark form, or None when the text is no property name."""
    if not isinstance(text, str) or not text:
        return None
    if text.startswith("{"):
        if "}" not in text or text.endswith("}"):
            return None
        return text
    prefix, sep, local = text.partition(":")
    if sep and prefix in NAMESPACES_BY_PREFIX and local and ":" not in local:
        return clark(NAMESPACES_BY_PREFIX[prefix], local)
    ns, sep, local = text.rpartition(":")
    if not sep:
        return clark(DAV, text)
    if not local:
        return None
    if ns == "DAV":
        ns = DAV
    return clark(ns, local)
