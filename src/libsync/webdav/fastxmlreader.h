#pragma once

#include "twcsynclib.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QXmlStreamReader>

#include <vector>

namespace TWC {

// Reads the plain XML that WebDAV servers send (UTF-8, elements, attributes, namespaces,
// character and the predefined entity references) much faster than QXmlStreamReader, with the
// part of its interface that the listing parser uses. Anything else (comments, CDATA,
// processing instructions, a DOCTYPE, carriage returns, other encodings) and every document
// that is not well-formed is refused as a whole before a token is read: the caller then takes
// QXmlStreamReader, whose tokens and error texts stay the reference.
class TWC_SYNC_EXPORT FastXmlReader
{
public:
    // Tokenizes `xml`; `prefix` is bound to `namespaceUri` unless the document rebinds it,
    // as QXmlStreamReader::addExtraNamespaceDeclaration does. False when refused.
    bool load(const QByteArray &xml, QStringView prefix, QStringView namespaceUri);

    QXmlStreamReader::TokenType readNext();
    [[nodiscard]] bool atEnd() const { return _atEnd; }
    [[nodiscard]] bool hasError() const { return false; }
    [[nodiscard]] QString errorString() const { return {}; }
    [[nodiscard]] QStringView name() const { return current().name; }
    [[nodiscard]] QStringView namespaceUri() const { return current().namespaceUri; }
    [[nodiscard]] QStringView text() const { return current().text; }
    // At a start element: its text up to its end element. The reader refuses child elements
    // inside the elements this is used for (see load()).
    QString readElementText();
    void skipCurrentElement();

private:
    struct Token
    {
        QXmlStreamReader::TokenType type = QXmlStreamReader::NoToken;
        QStringView namespaceUri;
        QStringView name;
        QStringView text;
    };

    [[nodiscard]] const Token &current() const;
    bool tokenize(QStringView prefix, QStringView namespaceUri);

    QString _document;
    // Texts with entity references, decoded; tokens point into them. A QString keeps its
    // characters in place when the vector moves it.
    std::vector<QString> _decodedTexts;
    std::vector<Token> _tokens;
    size_t _next = 0;
    bool _atEnd = false;
    Token _endDocument{ QXmlStreamReader::EndDocument, {}, {}, {} };
};

} // namespace TWC
