/*
 * Stores an editor's id and name together with two lists of MIME type names, and answers whether a
 * file's type is in either list.
 */
#include "account/directeditor.h"

#include <QMimeType>

namespace TWC {

DirectEditor::DirectEditor(const QString &id, const QString &name, QObject *parent)
    : QObject(parent)
    , _id(id)
    , _name(name)
{
}

void DirectEditor::addMimetype(const QByteArray &mimeType)
{
    // Appends without checking for duplicates; optional types are added the same way.
    _mimeTypes.append(mimeType);
}

void DirectEditor::addOptionalMimetype(const QByteArray &mimeType)
{
    _optionalMimeTypes.append(mimeType);
}

bool DirectEditor::hasMimetype(const QMimeType &mimeType) const
{
    // The type's name, in Latin-1, must match a stored entry byte for byte.
    return _mimeTypes.contains(mimeType.name().toLatin1());
}

bool DirectEditor::hasOptionalMimetype(const QMimeType &mimeType) const
{
    return _optionalMimeTypes.contains(mimeType.name().toLatin1());
}

QString DirectEditor::id() const
{
    return _id;
}

QString DirectEditor::name() const
{
    return _name;
}

QList<QByteArray> DirectEditor::mimeTypes() const
{
    return _mimeTypes;
}

QList<QByteArray> DirectEditor::optionalMimeTypes() const
{
    return _optionalMimeTypes;
}

} // namespace TWC

#include "moc_directeditor.cpp"
