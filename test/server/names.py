"""The file names the server refuses to create, as its capabilities declare them: the
blacklisted files and the forbidden names, base names (the part before the first dot),
extensions (the part after the last dot) and characters of the "files" capabilities. A new
entry with such a name (PUT, MKCOL, the new name of a MOVE) gets 400 with the server's error
body, as a real server answers; entries that exist already stay usable. The rules follow the
capabilities a test sets, so a client that read older capabilities meets them only here.
"""

from httpcore import HttpError


def _rules(state):
    files = state.capabilities_document().get("capabilities", {}).get("files", {})
    if not isinstance(files, dict):
        return {}
    return {key: [v for v in files.get(key, []) if isinstance(v, str)]
            for key in ("blacklisted_files", "forbidden_filenames", "forbidden_filename_basenames",
                        "forbidden_filename_extensions", "forbidden_filename_characters")
            if isinstance(files.get(key), list)}


def reason(state, name):
    """Why `name` may not be created, or None when it may."""
    rules = _rules(state)
    if name in rules.get("blacklisted_files", []) or name in rules.get("forbidden_filenames", []):
        return "%s is a forbidden file name" % name
    parts = name.split(".")
    if parts[0] in rules.get("forbidden_filename_basenames", []):
        return "%s is a forbidden base name" % parts[0]
    if len(parts) > 1 and parts[-1] in rules.get("forbidden_filename_extensions", []):
        return "%s is a forbidden file extension" % parts[-1]
    for character in rules.get("forbidden_filename_characters", []):
        if character and character in name:
            return "%s contains the forbidden character %s" % (name, character)
    return None


def check_new(state, name):
    message = reason(state, name)
    if message is not None:
        raise HttpError(400, message, "BadRequest")
