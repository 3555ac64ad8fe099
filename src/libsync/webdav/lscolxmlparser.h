#pragma once

#include "twcsynclib.h"
#include "webdav/multistatusreader.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QNetworkReply;

namespace TWC {

struct ExtraFolderInfo;

// Turns the multistatus body of a folder listing into one signal per entry, so that large
// folders need no document tree. The body may come whole (parse()) or piece by piece as it
// arrives (begin(), addData(), finish()); entries are signalled as the reader hands on their
// responses, so that what a listing holds grows with its entries rather than with its body.
class TWC_SYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser();
    ~LsColXMLParser() override;

    // The URL that was listed. Hrefs may be absolute URLs (RFC 4918); they are taken only
    // when they share this URL's scheme, host and port. Without it every absolute href is
    // refused.
    void setBaseUrl(const QUrl &url);

    // False for an XML error, a body without multistatus, or an href outside expectedPath;
    // entries completed before that have been signalled. Entries whose href does not name
    // expectedPath itself or one child of it by a usable name are left out with a warning.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    // The same, piece by piece: addData() is false once the body is refused (later pieces
    // are ignored), finish() at its end gives the result that parse() would.
    void begin(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    bool addData(const QByteArray &data);
    bool finish();
    // Ends the parse without a result: no signal follows, even from a piece being read.
    void abandon();

    // Whether an entry was signalled: a body read a second time would signal it again.
    [[nodiscard]] bool hasSignalledEntries() const;
    // Why the body was refused, for the user; empty while it is not.
    [[nodiscard]] QString errorString() const;

signals:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    struct State;

    bool takeResponse(const MultistatusReader::Response &response);
    // Logs and words why the reader stopped, once; false.
    bool readerFailed();
    bool refuse(const QString &text);

    QUrl _baseUrl;
    MultistatusReader _reader;
    std::unique_ptr<State> _state;
};

} // namespace TWC
