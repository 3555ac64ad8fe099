"""What the "permissions" property of an entry allows, enforced on WebDAV changes the way a
real server refuses them: 403 Forbidden. The letters are read as the entry lists them, so an
override set through the control endpoint binds as well:

  W  write a file's content            C  create files in a folder
  D  delete the entry                  K  create folders in a folder
  N  rename it within its folder       V  move it to another folder

Changes made straight in the data folder are never checked: they stand for the owner's.
"""

import davnamespaces as ns
import davprops
from httpcore import HttpError

PERMISSIONS = ns.clark(ns.TW, "permissions")


def letters(storage, user, node):
    """The listed letters; None when the entry lists none (nothing is then refused)."""
    value = davprops.value_of(davprops.PropContext(storage, user, node), PERMISSIONS)
    return value if isinstance(value, str) else None


def require(storage, user, node, letter, message):
    allowed = letters(storage, user, node)
    if allowed is not None and letter not in allowed:
        raise HttpError(403, message, "Forbidden")


def check_put(storage, user, parent, existing):
    if existing is not None:
        require(storage, user, existing, "W", "You do not have the permission to change this file")
    else:
        require(storage, user, parent, "C", "You do not have the permission to create files here")


def check_mkcol(storage, user, parent):
    require(storage, user, parent, "K", "You do not have the permission to create folders here")


def check_delete(storage, user, node):
    require(storage, user, node, "D", "You do not have the permission to delete this entry")


def check_move(storage, user, node, target_parent, existing):
    if target_parent is node.parent:
        require(storage, user, node, "N", "You do not have the permission to rename this entry")
    else:
        require(storage, user, node, "V", "You do not have the permission to move this entry")
        if node.is_dir:
            check_mkcol(storage, user, target_parent)
        else:
            require(storage, user, target_parent, "C",
                    "You do not have the permission to create files here")
    if existing is not None:
        check_delete(storage, user, existing)
