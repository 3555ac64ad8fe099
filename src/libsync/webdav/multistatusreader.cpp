#include "webdav/multistatusreader.h"

#include "webdav/davxml.h"
#include "webdav/fastxmlreader.h"

#include <QCoreApplication>

#include <type_traits>

namespace TWC {

namespace {
    const auto davNamespace = QLatin1String("DAV:");
    // The fast reader holds all tokens of a body at once, several times its size: bodies up
    // to this size are read whole by it, larger ones stream through QXmlStreamReader.
    constexpr qsizetype fastReaderLimit = 4 * 1024 * 1024;
    // The start of a body that a log line shows.
    constexpr qsizetype logExcerptSize = 4 * 1024;
    // After the document's end only blanks, comments and processing instructions may follow;
    // more than this is not read.
    constexpr qsizetype trailingLimit = 64 * 1024;

    bool isXmlBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // QXmlStreamReader's own texts, so that a refusal reads the same whichever reader found it.
    QString xmlStreamText(const char *text)
    {
        return QCoreApplication::translate("QXmlStream", text);
    }

    std::unique_ptr<QXmlStreamReader> makeStreamReader()
    {
        auto reader = std::make_unique<QXmlStreamReader>();
        reader->addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), davNamespace));
        return reader;
    }
}

struct MultistatusReader::State
{
    // What is being read of the current element.
    enum class Capture {
        None,
        Href, // text only, as QXmlStreamReader::readElementText() reads it
        Status,
        Property,
        ResourceType, // whether a DAV collection element is a direct child
        Skip, // a property the system does not read
    };

    Capture capture = Capture::None;
    int level = 0;
    QString captureName;
    QString captureText;
    bool isCollection = false;
    // Values::Text: the elements open inside the current property, as indexes into
    // propstat.elements.
    QVarLengthArray<qsizetype, 4> openElements;

    bool insideResponse = false;
    bool insidePropstat = false;
    bool insideProp = false;
    bool seenMultistatus = false;
    Response response;
    Propstat propstat;

    // A small body waits here until it is complete or too large for the fast reader.
    QByteArray pending;
    std::unique_ptr<QXmlStreamReader> stream;
    bool documentEnded = false;
    // What followed the document's end, from its first non-blank byte.
    QByteArray trailing;
    QByteArray head;
    qint64 received = 0;
    // Bytes given to the streaming reader since it last produced a token.
    qint64 bytesSinceToken = 0;

    Failure failure = Failure::None;
    QString xmlError;
    std::optional<std::pair<qint64, qint64>> xmlErrorPosition;

    [[nodiscard]] bool done() const { return failure != Failure::None; }
};

MultistatusReader::MultistatusReader(ResponseHandler handler, Values values)
    : _handler(std::move(handler))
    , _values(values)
{
}

MultistatusReader::~MultistatusReader() = default;

bool MultistatusReader::read(const QByteArray &body)
{
    begin();
    addData(body);
    return finish();
}

void MultistatusReader::begin()
{
    _state = std::make_unique<State>();
}

bool MultistatusReader::addData(const QByteArray &data)
{
    Q_ASSERT(_state);
    State &s = *_state;
    if (s.done()) {
        return false;
    }
    s.received += data.size();
    if (s.head.size() < logExcerptSize) {
        s.head += data.left(logExcerptSize - s.head.size());
    }
    if (s.documentEnded) {
        checkTrailingData(data);
        return !s.done();
    }
    if (!s.stream) {
        s.pending += data;
        if (s.pending.size() <= fastReaderLimit) {
            return true;
        }
        s.stream = makeStreamReader();
        s.stream->addData(std::exchange(s.pending, QByteArray()));
    } else {
        s.stream->addData(data);
    }
    s.bytesSinceToken += data.size();
    readStream();
    if (!s.done() && s.bytesSinceToken > maxPartSize) {
        fail(Failure::PartTooLong);
    }
    return !s.done();
}

bool MultistatusReader::finish()
{
    Q_ASSERT(_state);
    State &s = *_state;
    if (!s.done() && !s.stream) {
        // Servers send plain XML that the fast reader takes; whatever it refuses is read by
        // QXmlStreamReader, whose results and errors are the reference. The fast reader
        // keeps no attributes, which the text form hands on.
        const QByteArray body = std::exchange(s.pending, QByteArray());
        FastXmlReader fastReader;
        if (_values == Values::Markup && fastReader.load(body, u"d", u"DAV:")) {
            while (!fastReader.atEnd() && !s.done()) {
                if (!handleToken(fastReader, fastReader.readNext())) {
                    break;
                }
            }
            s.documentEnded = true;
        } else {
            s.stream = makeStreamReader();
            s.stream->addData(body);
            readStream();
        }
    }
    if (!s.done() && !s.documentEnded) {
        // The body ended inside the document.
        failXml(*s.stream, s.stream->errorString());
    }
    if (!s.done() && !s.trailing.isEmpty()) {
        QXmlStreamReader check;
        check.addData("<x/>" + s.trailing);
        while (!check.atEnd()) {
            check.readNext();
        }
        if (check.hasError()) {
            failXml(check, check.errorString());
        }
    }
    return !s.done();
}

void MultistatusReader::abandon()
{
    if (_state && !_state->done()) {
        _state->failure = Failure::Abandoned;
    }
}

bool MultistatusReader::seenMultistatus() const
{
    return _state && _state->seenMultistatus;
}

MultistatusReader::Failure MultistatusReader::failure() const
{
    return _state ? _state->failure : Failure::None;
}

QString MultistatusReader::xmlError() const
{
    return _state ? _state->xmlError : QString();
}

std::optional<std::pair<qint64, qint64>> MultistatusReader::xmlErrorPosition() const
{
    return _state ? _state->xmlErrorPosition : std::nullopt;
}

QString MultistatusReader::excerpt() const
{
    if (!_state) {
        return {};
    }
    const QString start = QString::fromUtf8(_state->head);
    return _state->received <= logExcerptSize
        ? QStringLiteral("%1 bytes: %2").arg(QString::number(_state->received), start)
        : QStringLiteral("%1 bytes, beginning: %2").arg(QString::number(_state->received), start);
}

bool MultistatusReader::fail(Failure failure)
{
    _state->failure = failure;
    return false;
}

template<typename Reader>
bool MultistatusReader::failXml(Reader &reader, const QString &message)
{
    _state->xmlError = message;
    if constexpr (std::is_same_v<Reader, QXmlStreamReader>) {
        _state->xmlErrorPosition = std::make_pair(reader.lineNumber(), reader.columnNumber());
    } else {
        Q_UNUSED(reader)
    }
    return fail(Failure::Xml);
}

void MultistatusReader::readStream()
{
    State &s = *_state;
    QXmlStreamReader &reader = *s.stream;
    while (!s.done() && !s.documentEnded) {
        const auto type = reader.readNext();
        if (type == QXmlStreamReader::Invalid) {
            // Running out of data is no error while more may come.
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
                failXml(reader, reader.errorString());
            }
            return;
        }
        s.bytesSinceToken = 0;
        if (type == QXmlStreamReader::EndDocument) {
            s.documentEnded = true;
        }
        if (!handleToken(reader, type)) {
            return;
        }
    }
}

void MultistatusReader::checkTrailingData(const QByteArray &data)
{
    State &s = *_state;
    qsizetype from = 0;
    if (s.trailing.isEmpty()) {
        while (from < data.size() && isXmlBlank(data.at(from))) {
            ++from;
        }
    }
    if (from == data.size()) {
        return;
    }
    s.trailing += QByteArrayView(data).sliced(from);
    if (s.trailing.size() > trailingLimit) {
        s.xmlError = xmlStreamText("Extra content at end of document.");
        fail(Failure::Xml);
    }
}

void MultistatusReader::startProperty(QStringView namespaceUri, QStringView localName)
{
    using Capture = State::Capture;
    State &s = *_state;
    s.level = 0;
    s.captureName = DavXml::propertyKey(localName);
    if (!DavXml::isExpectedProperty(namespaceUri, s.captureName)) {
        s.capture = Capture::Skip;
    } else if (_values == Values::Markup && namespaceUri == davNamespace && s.captureName == QLatin1String("resourcetype")) {
        s.isCollection = false;
        s.capture = Capture::ResourceType;
    } else {
        s.captureText.clear();
        s.openElements.clear();
        s.capture = Capture::Property;
    }
}

void MultistatusReader::endResponse()
{
    State &s = *_state;
    if (!_handler(s.response)) {
        // Abandoned from within the handler stays abandoned.
        if (!s.done()) {
            fail(Failure::Refused);
        }
    }
}

// One token of the body; false once the body is refused. The element whose content is read
// (a property, an href) is followed across tokens, so that the body may stop anywhere and go
// on with its next piece.
template<typename Reader>
bool MultistatusReader::handleToken(Reader &reader, QXmlStreamReader::TokenType type)
{
    using Capture = State::Capture;
    State &s = *_state;

    switch (s.capture) {
    case Capture::None:
        break;
    case Capture::Href:
    case Capture::Status:
        if (type == QXmlStreamReader::Characters || type == QXmlStreamReader::EntityReference) {
            s.captureText += reader.text();
        } else if (type == QXmlStreamReader::StartElement) {
            return failXml(reader, xmlStreamText("Expected character data."));
        } else if (type == QXmlStreamReader::EndElement) {
            const bool isHref = s.capture == Capture::Href;
            s.capture = Capture::None;
            QString text = std::exchange(s.captureText, QString());
            if (isHref) {
                s.response.hrefs.append(std::move(text));
            } else if (s.insidePropstat) {
                s.propstat.ok = DavXml::isOkStatusLine(text);
                s.propstat.status = std::move(text);
            } else {
                s.response.status = std::move(text);
            }
        }
        return true;
    case Capture::Property:
        if (type == QXmlStreamReader::StartElement) {
            ++s.level;
            if (_values == Values::Markup) {
                s.captureText += QLatin1Char('<');
                s.captureText += reader.name();
                s.captureText += QLatin1Char('>');
            } else {
                Element element{ s.captureName, reader.name().toString(), {}, {} };
                if constexpr (std::is_same_v<Reader, QXmlStreamReader>) {
                    for (const auto &attribute : reader.attributes()) {
                        element.attributes.insert(attribute.name().toString(), attribute.value().toString());
                    }
                }
                s.openElements.append(s.propstat.elements.size());
                s.propstat.elements.append(std::move(element));
            }
        } else if (type == QXmlStreamReader::Characters) {
            if constexpr (std::is_same_v<Reader, QXmlStreamReader>) {
                if (_values == Values::Text && reader.isWhitespace()) {
                    return true;
                }
            }
            s.captureText += reader.text();
            for (const qsizetype open : s.openElements) {
                s.propstat.elements[open].text += reader.text();
            }
        } else if (type == QXmlStreamReader::EndElement) {
            if (s.level-- == 0) {
                s.propstat.properties.insert(s.captureName, std::exchange(s.captureText, QString()));
                s.capture = Capture::None;
            } else if (_values == Values::Markup) {
                s.captureText += QLatin1String("</");
                s.captureText += reader.name();
                s.captureText += QLatin1Char('>');
            } else {
                s.openElements.removeLast();
            }
        }
        return true;
    case Capture::ResourceType:
        // Other resource types, or a "collection" of another namespace, are no folders.
        if (type == QXmlStreamReader::StartElement) {
            if (s.level == 0 && reader.namespaceUri() == davNamespace && reader.name() == QLatin1String("collection")) {
                s.isCollection = true;
            }
            ++s.level;
        } else if (type == QXmlStreamReader::EndElement) {
            if (s.level-- == 0) {
                s.propstat.properties.insert(s.captureName, s.isCollection ? QString(collectionMarker) : QString());
                s.capture = Capture::None;
            }
        }
        return true;
    case Capture::Skip:
        if (type == QXmlStreamReader::StartElement) {
            ++s.level;
        } else if (type == QXmlStreamReader::EndElement && s.level-- == 0) {
            s.capture = Capture::None;
        }
        return true;
    }

    if (type == QXmlStreamReader::StartElement) {
        if (s.insideProp) {
            startProperty(reader.namespaceUri(), reader.name());
            return true;
        }
        if (reader.namespaceUri() != davNamespace) {
            return true;
        }
        const auto name = reader.name();
        if (name == QLatin1String("multistatus")) {
            s.seenMultistatus = true;
        } else if (name == QLatin1String("response")) {
            s.insideResponse = true;
            s.insidePropstat = false;
            // Cleared in place: their storage serves the next response too.
            s.response.hrefs.clear();
            s.response.status.clear();
            s.response.propstats.clear();
        } else if (!s.insideResponse) {
            return true;
        } else if (name == QLatin1String("href") && !s.insidePropstat) {
            s.captureText.clear();
            s.capture = Capture::Href;
        } else if (name == QLatin1String("propstat")) {
            s.insidePropstat = true;
            s.propstat = Propstat();
        } else if (name == QLatin1String("status")) {
            s.captureText.clear();
            s.capture = Capture::Status;
        } else if (name == QLatin1String("prop") && s.insidePropstat) {
            s.insideProp = true;
        }
    } else if (type == QXmlStreamReader::EndElement && reader.namespaceUri() == davNamespace) {
        const auto name = reader.name();
        if (name == QLatin1String("prop")) {
            s.insideProp = false;
        } else if (name == QLatin1String("propstat") && s.insidePropstat) {
            s.response.propstats.append(std::exchange(s.propstat, Propstat()));
            s.insidePropstat = false;
        } else if (name == QLatin1String("response") && s.insideResponse) {
            s.insideResponse = false;
            endResponse();
        }
    }
    return !s.done();
}

} // namespace TWC
