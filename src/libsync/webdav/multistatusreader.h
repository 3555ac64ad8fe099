#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <QXmlStreamReader>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace TWC {

// Reads a WebDAV multistatus body and hands each response (its hrefs, its status and the
// properties of each propstat) to its user as soon as the response ends, so that a large body
// needs no document tree. The body may come whole (read()) or piece by piece as it arrives
// (begin(), addData(), finish()): a small body is read once complete, by a reader that needs
// all of it and is much faster; from a few MiB on, responses are handed on while the rest
// still arrives. The reader owns nothing of its user's; it ends with its owner.
class TWC_SYNC_EXPORT MultistatusReader
{
public:
    enum class Values {
        // The content with nested elements written as bare "<name>" and "</name>"; a DAV
        // resourcetype holds "<collection></collection>" when a DAV collection is a direct
        // child of it, and nothing otherwise. What listings keep, read the fastest way.
        Markup,
        // The text of the property's descendants, without runs of blanks alone between
        // elements (as a document tree reads it), and its nested elements with their
        // attributes.
        Text,
    };

    // An element inside a property (Values::Text only).
    struct Element
    {
        QString property; // the local name of the property it lies in
        QString name; // its local name
        QString text; // of its descendants
        QMap<QString, QString> attributes; // by local name
    };

    struct Propstat
    {
        QString status; // the status line as sent; empty when there is none
        // Whether the status reports exactly 200: properties of any other propstat are
        // absent, not empty.
        bool ok = false;
        // By local name. A name the system interprets counts only in the namespace it reads
        // it in (DavXml::isExpectedProperty); a later element of the same name replaces an
        // earlier one.
        QMap<QString, QString> properties;
        QList<Element> elements;
    };

    struct Response
    {
        QStringList hrefs; // the texts of its href elements, in document order
        QString status; // its own status line (a response without propstats), else empty
        QVarLengthArray<Propstat, 2> propstats;
    };

    // Called at the end of each response; false refuses the body and ends the reading.
    using ResponseHandler = std::function<bool(const Response &)>;

    enum class Failure {
        None,
        Xml, // not well-formed, or it ended inside the document
        PartTooLong, // one part of it (a name, a value, a comment) runs over maxPartSize
        Refused, // by the handler
        Abandoned,
    };

    // The Values::Markup value of a resourcetype that makes a folder.
    static constexpr QLatin1String collectionMarker{ "<collection></collection>" };

    // No part of a WebDAV answer comes near this. QXmlStreamReader keeps a part that has not
    // ended in memory and reads some kinds again from their start with every piece of the
    // body (comments: time that grows with the square of their size), so a server cannot make
    // one part arbitrarily long.
    static constexpr qsizetype maxPartSize = 16 * 1024 * 1024;

    explicit MultistatusReader(ResponseHandler handler, Values values = Values::Markup);
    ~MultistatusReader();

    MultistatusReader(const MultistatusReader &) = delete;
    MultistatusReader &operator=(const MultistatusReader &) = delete;

    // A whole body: begin(), addData() and finish() in one.
    bool read(const QByteArray &body);

    void begin();
    // False once the body is refused; later pieces are ignored.
    bool addData(const QByteArray &data);
    // At the end of the body: false when it was refused or ended inside the document.
    bool finish();
    // Ends the reading without a result: the handler is not called again, not even for a
    // response of the piece being read.
    void abandon();

    // Whether a DAV multistatus element was read: responses are handed on without one, and
    // the user decides what a body without it is.
    [[nodiscard]] bool seenMultistatus() const;
    [[nodiscard]] Failure failure() const;
    // For Failure::Xml: the XML reader's text, and the line and column where it found the
    // error when it tells them.
    [[nodiscard]] QString xmlError() const;
    [[nodiscard]] std::optional<std::pair<qint64, qint64>> xmlErrorPosition() const;
    // The size and first bytes of the body, for a log line: never the whole of it.
    [[nodiscard]] QString excerpt() const;

private:
    struct State;

    template<typename Reader>
    bool handleToken(Reader &reader, QXmlStreamReader::TokenType type);
    template<typename Reader>
    bool failXml(Reader &reader, const QString &message);
    bool fail(Failure failure);
    void startProperty(QStringView namespaceUri, QStringView localName);
    void endResponse();
    void readStream();
    void checkTrailingData(const QByteArray &data);

    ResponseHandler _handler;
    Values _values;
    std::unique_ptr<State> _state;
};

} // namespace TWC
