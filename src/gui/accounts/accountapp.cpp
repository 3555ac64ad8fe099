/*
 * Stores the four values given to the constructor and returns them unchanged through read-only
 * getters; nothing here changes them afterwards.
 */
#include "accounts/accountapp.h"

namespace TWC {

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

QString AccountApp::name() const
{
    return _name;
}

QUrl AccountApp::url() const
{
    return _url;
}

QString AccountApp::id() const
{
    return _id;
}

QUrl AccountApp::iconUrl() const
{
    return _iconUrl;
}

} // namespace TWC

#include "moc_accountapp.cpp"
