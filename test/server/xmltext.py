"""Escaping text for XML (xml.sax.saxutils would pull in urllib.request and slow start-up)."""

_TEXT = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;"})
_ATTR = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;",
                       "\n": "&#10;", "\r": "&#13;", "\t": "&#9;"})


def escape(text):
    return text.translate(_TEXT)


def quoteattr(text):
    return '"%s"' % text.translate(_ATTR)
