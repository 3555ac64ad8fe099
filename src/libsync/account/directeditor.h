#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QMimeType;

namespace TWC {

// One application the server offers for editing files in the browser, with the MIME types
// it edits and those it can also open. Types are kept as the server names them; matching is
// by exact name, so aliases and parent types of a file's type do not select an editor.
class TWC_SYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT
public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    bool hasMimetype(const QMimeType &mimeType) const;
    bool hasOptionalMimetype(const QMimeType &mimeType) const;

    QString id() const;
    QString name() const;
    QList<QByteArray> mimeTypes() const;
    QList<QByteArray> optionalMimeTypes() const;

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace TWC
