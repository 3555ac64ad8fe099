/*
 * Each function returns one WebDAV namespace URI built from a literal; requestBody() compares
 * property namespaces with these bytes exactly, so spelling matters.
 */
#include "webdav/davnamespaces.h"

namespace TWC::DavNamespaces {

QByteArray tw()
{
    return QByteArrayLiteral("http://tallowin.org/ns");
}

QByteArray vy()
{
    return QByteArrayLiteral("http://vantory.org/ns");
}

QByteArray dav()
{
    return QByteArrayLiteral("DAV:");
}

QByteArray ocs()
{
    return QByteArrayLiteral("http://open-collaboration-services.org/ns");
}

} // namespace TWC::DavNamespaces
