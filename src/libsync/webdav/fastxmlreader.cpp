/*
 * Parses a WebDAV reply in one pass into a flat list of start, end and text tokens, then replays
 * them through readNext(), readElementText() and skipCurrentElement() in the manner of
 * QXmlStreamReader. load() decodes the UTF-8 bytes into _document; tokenize() records resolved
 * namespace URIs, local names and text, taking plain text straight from _document and building
 * text with references in _decodedTexts. Only a subset of XML is accepted: no comments, CDATA,
 * processing instructions, doctype, carriage returns, non-ASCII names or namespaced attributes.
 * Anything outside it makes load() fail and leaves no tokens.
 */
#include "webdav/fastxmlreader.h"

#include <QStringDecoder>

namespace TWC {

namespace {
    // Compared with resolved URIs to find DAV href and status, whose content may not hold child
    // elements.
    const auto davNamespace = QLatin1String("DAV:");

    bool isSpace(QChar c)
    {
        // A carriage return would need the line-end normalisation of XML: refused.
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
    }

    // ASCII letters and underscore only, so any non-ASCII name gets the document refused.
    bool isNameStart(QChar c)
    {
        const auto u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    }

    bool isNameChar(QChar c)
    {
        const auto u = c.unicode();
        return isNameStart(c) || (u >= '0' && u <= '9') || u == '.' || u == '-';
    }

    // Characters taken as they are in text and attribute values; surrogates come in pairs,
    // as the text was decoded from valid UTF-8.
    bool isPlainChar(QChar c)
    {
        // Control characters other than tab and newline are refused, as are U+FFFE and U+FFFF; '<'
        // and '&' end a plain run.
        const auto u = c.unicode();
        return u == '\t' || u == '\n' || (u >= 0x20 && u != '<' && u != '&' && u < 0xfffe);
    }

    // References to characters below 0x20, tab and newline included, to surrogates or to values
    // above 0x10ffff are refused.
    bool isCharReference(char32_t code)
    {
        return (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd)
            || (code >= 0x10000 && code <= 0x10ffff);
    }

    struct Binding
    {
        QStringView prefix;
        QStringView uri;
    };

    class Scanner
    {
    public:
        explicit Scanner(QStringView text)
            : _p(text.begin())
            , _end(text.end())
        {
        }

        bool atEnd() const { return _p == _end; }
        // Past the end it gives a null QChar, which equals none of the characters callers compare
        // against, so lookahead needs no bounds check.
        QChar peek(qsizetype ahead = 0) const { return _end - _p > ahead ? _p[ahead] : QChar(); }
        bool startsWith(QLatin1String s) const
        {
            return _end - _p >= s.size() && QStringView(_p, s.size()) == s;
        }
        void advance(qsizetype n = 1) { _p += n; }
        bool skipSpace()
        {
            const auto start = _p;
            while (_p != _end && isSpace(*_p)) {
                ++_p;
            }
            return _p != start;
        }
        bool expect(QChar c)
        {
            if (_p != _end && *_p == c) {
                ++_p;
                return true;
            }
            return false;
        }
        // An NCName of ASCII characters.
        QStringView ncName()
        {
            const auto start = _p;
            if (_p == _end || !isNameStart(*_p)) {
                return {};
            }
            while (_p != _end && isNameChar(*_p)) {
                ++_p;
            }
            return QStringView(start, _p);
        }
        // "prefix:local" or "local"; an empty local name when malformed.
        bool qName(QStringView &qualified, QStringView &prefix, QStringView &local)
        {
            // On a malformed name the scanner stays where reading stopped; each caller then
            // refuses the document.
            const auto start = _p;
            local = ncName();
            if (local.isEmpty()) {
                return false;
            }
            prefix = {};
            if (_p != _end && *_p == QLatin1Char(':')) {
                ++_p;
                prefix = local;
                local = ncName();
                if (local.isEmpty()) {
                    return false;
                }
            }
            qualified = QStringView(start, _p);
            return true;
        }
        // The end tag's name when it is exactly `name`: the open element's name, compared in
        // place, which spares reading the name of nearly every end tag.
        bool skipName(QStringView name)
        {
            const auto length = name.size();
            if (_end - _p < length || QStringView(_p, length) != name) {
                return false;
            }
            // The next character must end the name: with "d:prop" open, "</d:propstat>" matches
            // its first six characters but is refused here.
            if (_end - _p > length && (isNameChar(_p[length]) || _p[length] == QLatin1Char(':'))) {
                return false;
            }
            _p += length;
            return true;
        }
        // A quoted attribute value without references or characters that XML would normalise.
        bool attributeValue(QStringView &value)
        {
            if (_p == _end || (*_p != QLatin1Char('"') && *_p != QLatin1Char('\''))) {
                return false;
            }
            const QChar quote = *_p++;
            const auto start = _p;
            while (_p != _end && *_p != quote) {
                // Tab and newline would be normalised to blanks by XML, and '<' or '&' would need
                // references, so all of them are refused.
                if (!isPlainChar(*_p) || *_p == QLatin1Char('\t') || *_p == QLatin1Char('\n')) {
                    return false;
                }
                ++_p;
            }
            if (_p == _end) {
                return false;
            }
            value = QStringView(start, _p);
            ++_p;
            return true;
        }
        const QChar *position() const { return _p; }

    private:
        const QChar *_p;
        const QChar *_end;
    };

    // `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>` with the optional parts;
    // other versions and encodings are refused.
    bool readDeclaration(Scanner &s)
    {
        s.advance(5);
        const auto attribute = [&s](QLatin1String name, QStringView &value) {
            // A copy of the scanner lets an absent optional attribute leave the position untouched
            // for the next one.
            const auto mark = s;
            if (!s.skipSpace() || !s.startsWith(name)) {
                s = mark;
                return false;
            }
            s.advance(name.size());
            s.skipSpace();
            if (!s.expect(QLatin1Char('='))) {
                return false;
            }
            s.skipSpace();
            return s.attributeValue(value);
        };
        QStringView value;
        // The attributes must come in this order; version is required, encoding and standalone are
        // optional.
        if (!attribute(QLatin1String("version"), value) || value != QLatin1String("1.0")) {
            return false;
        }
        if (attribute(QLatin1String("encoding"), value) && value.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0) {
            return false;
        }
        if (attribute(QLatin1String("standalone"), value) && value != QLatin1String("yes") && value != QLatin1String("no")) {
            return false;
        }
        s.skipSpace();
        if (!s.startsWith(QLatin1String("?>"))) {
            return false;
        }
        s.advance(2);
        return true;
    }
}

bool FastXmlReader::load(const QByteArray &xml, QStringView prefix, QStringView namespaceUri)
{
    // Cleared first so that a failed load leaves a reader with no tokens, positioned before the
    // start.
    _tokens.clear();
    _decodedTexts.clear();
    _next = 0;
    _atEnd = false;
    if (xml.startsWith("\xef\xbb\xbf")) {
        return false;
    }
    // A stateless decoder flags invalid UTF-8 as an error, so malformed bytes fail the load.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    _document = decoder.decode(xml);
    if (decoder.hasError() || !tokenize(prefix, namespaceUri)) {
        _tokens.clear();
        _decodedTexts.clear();
        return false;
    }
    return true;
}

bool FastXmlReader::tokenize(QStringView extraPrefix, QStringView extraUri)
{
    Scanner s(_document);
    // Only "<?xml" followed by a blank is read as a declaration; "<?xml?>" or any other processing
    // instruction then fails the check below, since '?' cannot start a name.
    if (s.startsWith(QLatin1String("<?xml")) && isSpace(s.peek(5)) && !readDeclaration(s)) {
        return false;
    }
    s.skipSpace();
    // Text before the root, or an empty document, is refused.
    if (s.peek() != QLatin1Char('<') || !isNameStart(s.peek(1))) {
        return false;
    }

    // bindingMark is the bindings count before this element's declarations, restored at its end
    // tag so they fall out of scope.
    struct Open
    {
        QStringView qualifiedName;
        size_t bindingMark;
        QStringView namespaceUri;
        QStringView name;
        bool textOnly;
    };
    // The caller's prefix and URI sit at the bottom of the stack, as if declared outside the root;
    // a declaration in the document shadows them.
    std::vector<Binding> bindings{ { extraPrefix, extraUri } };
    std::vector<Open> open;
    std::vector<std::pair<QStringView, QStringView>> attributes;
    // Searches from the innermost declaration outward; an unbound empty prefix means no namespace,
    // while an unbound non-empty prefix is refused.
    const auto resolve = [&bindings](QStringView prefix, QStringView &uri) {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
            if (it->prefix == prefix) {
                uri = it->uri;
                return true;
            }
        }
        uri = {};
        return prefix.isEmpty();
    };

    // A listing entry has about one token per 13 characters; reserving for fewer made
    // every listing copy its tokens once more while growing.
    _tokens.reserve(static_cast<size_t>(_document.size() / 12));
    // Set once the root element closes; from then on only blanks may follow, so a second root or
    // trailing text fails.
    bool rootDone = false;
    while (true) {
        if (rootDone) {
            // After the root element only blanks may follow.
            s.skipSpace();
            return s.atEnd();
        }
        if (s.peek() == QLatin1Char('<')) {
            s.advance();
            if (s.expect(QLatin1Char('/'))) {
                // The end tag must repeat the open element's qualified name exactly, prefix
                // included, so "<d:a></a>" is refused.
                if (open.empty() || !s.skipName(open.back().qualifiedName)) {
                    return false;
                }
                s.skipSpace();
                if (!s.expect(QLatin1Char('>'))) {
                    return false;
                }
                _tokens.push_back({ QXmlStreamReader::EndElement, open.back().namespaceUri, open.back().name, {} });
                bindings.resize(open.back().bindingMark);
                open.pop_back();
                rootDone = open.empty();
                continue;
            }
            QStringView qualified, prefix, local;
            if (!s.qName(qualified, prefix, local)) {
                return false; // comments, CDATA, processing instructions, malformed names
            }
            // Declarations on this tag are pushed above this mark, so the element's own prefix can
            // use one that the same tag declares.
            const size_t mark = bindings.size();
            attributes.clear();
            while (true) {
                const bool spaced = s.skipSpace();
                if (s.peek() == QLatin1Char('>') || s.peek() == QLatin1Char('/')) {
                    break;
                }
                QStringView attrQualified, attrPrefix, attrLocal, value;
                if (!spaced || !s.qName(attrQualified, attrPrefix, attrLocal)) {
                    return false;
                }
                s.skipSpace();
                if (!s.expect(QLatin1Char('='))) {
                    return false;
                }
                s.skipSpace();
                if (!s.attributeValue(value)) {
                    return false;
                }
                // A linear check over the few attributes of one tag; a repeated qualified name is
                // refused.
                for (const auto &seen : attributes) {
                    if (seen.first == attrQualified) {
                        return false;
                    }
                }
                // Unprefixed ordinary attributes are kept only for this duplicate check; no token
                // carries them.
                attributes.emplace_back(attrQualified, value);
                // xmlns with an empty value pushes an empty URI, taking unprefixed elements out of
                // any default namespace.
                if (attrPrefix.isEmpty() && attrLocal == QLatin1String("xmlns")) {
                    bindings.push_back({ QStringView(), value });
                } else if (attrPrefix == QLatin1String("xmlns")) {
                    // An empty URI cannot undeclare a prefix, and prefixes beginning with xml in
                    // any case are reserved.
                    if (value.isEmpty() || attrLocal.startsWith(QLatin1String("xml"), Qt::CaseInsensitive)) {
                        return false;
                    }
                    bindings.push_back({ attrLocal, value });
                } else if (!attrPrefix.isEmpty()) {
                    return false; // attributes of a namespace: not needed, not checked
                }
            }
            if (prefix.startsWith(QLatin1String("xml"), Qt::CaseInsensitive)) {
                return false;
            }
            QStringView uri;
            if (!resolve(prefix, uri)) {
                return false;
            }
            // DAV href and status may hold only text: a start tag inside one fails the document.
            if (!open.empty() && open.back().textOnly) {
                return false;
            }
            _tokens.push_back({ QXmlStreamReader::StartElement, uri, local, {} });
            // An empty element "<a/>" yields a start and an end token at once and drops its
            // declarations immediately; as the root it ends the document.
            if (s.expect(QLatin1Char('/'))) {
                if (!s.expect(QLatin1Char('>'))) {
                    return false;
                }
                _tokens.push_back({ QXmlStreamReader::EndElement, uri, local, {} });
                bindings.resize(mark);
                rootDone = open.empty();
                continue;
            }
            s.advance(); // '>'
            const bool textOnly = uri == davNamespace && (local == QLatin1String("href") || local == QLatin1String("status"));
            open.push_back({ qualified, mark, uri, local, textOnly });
            continue;
        }

        // Character data up to the next tag.
        const QChar *start = s.position();
        // Created only at the first reference, so text without references needs no extra string.
        QString *decoded = nullptr;
        const QChar *copiedUpTo = start;
        while (!s.atEnd() && s.peek() != QLatin1Char('<')) {
            const QChar c = s.peek();
            if (c == QLatin1Char('&')) {
                if (!decoded) {
                    decoded = &_decodedTexts.emplace_back();
                }
                decoded->append(copiedUpTo, s.position() - copiedUpTo);
                s.advance();
                char32_t code = 0;
                if (s.expect(QLatin1Char('#'))) {
                    const bool hex = s.expect(QLatin1Char('x'));
                    int digits = 0;
                    // At most eight digits are read; a ninth leaves the scanner on a digit instead
                    // of ';', which fails below. Only a lowercase x marks hexadecimal, and
                    // "&#x41;" gives 0x41.
                    while (!s.atEnd() && s.peek() != QLatin1Char(';') && digits < 8) {
                        const auto u = s.peek().unicode();
                        int value = -1;
                        if (u >= '0' && u <= '9') {
                            value = u - '0';
                        } else if (hex && u >= 'a' && u <= 'f') {
                            value = u - 'a' + 10;
                        } else if (hex && u >= 'A' && u <= 'F') {
                            value = u - 'A' + 10;
                        }
                        if (value < 0) {
                            return false;
                        }
                        code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
                        ++digits;
                        s.advance();
                    }
                    if (digits == 0 || !isCharReference(code)) {
                        return false;
                    }
                } else {
                    // Only the five predefined entities exist here, as no doctype can declare
                    // others.
                    const QStringView entity = s.ncName();
                    if (entity == QLatin1String("lt")) {
                        code = '<';
                    } else if (entity == QLatin1String("gt")) {
                        code = '>';
                    } else if (entity == QLatin1String("amp")) {
                        code = '&';
                    } else if (entity == QLatin1String("apos")) {
                        code = '\'';
                    } else if (entity == QLatin1String("quot")) {
                        code = '"';
                    } else {
                        return false;
                    }
                }
                if (!s.expect(QLatin1Char(';'))) {
                    return false;
                }
                *decoded += QStringView(QChar::fromUcs4(code));
                copiedUpTo = s.position();
                continue;
            }
            if (!isPlainChar(c)) {
                return false;
            }
            // The sequence "]]>" is not allowed in character data; only brackets within this same
            // run are looked at.
            if (c == QLatin1Char('>') && s.position() - start >= 2 && s.position()[-1] == QLatin1Char(']')
                && s.position()[-2] == QLatin1Char(']')) {
                return false;
            }
            s.advance();
        }
        // Reaching the end outside a tag means an element is still open, since text after the root
        // never gets this far.
        if (s.atEnd()) {
            return false;
        }
        if (decoded) {
            decoded->append(copiedUpTo, s.position() - copiedUpTo);
            _tokens.push_back({ QXmlStreamReader::Characters, {}, {}, *decoded });
        } else if (s.position() != start) {
            _tokens.push_back({ QXmlStreamReader::Characters, {}, {}, QStringView(start, s.position()) });
        }
    }
}

const FastXmlReader::Token &FastXmlReader::current() const
{
    // _next counts the tokens handed out, so the current one is at _next - 1; before the first
    // readNext() and after the last token, the end-of-document token stands in.
    return _next == 0 || _next > _tokens.size() ? _endDocument : _tokens[_next - 1];
}

QXmlStreamReader::TokenType FastXmlReader::readNext()
{
    if (_next < _tokens.size()) {
        return _tokens[_next++].type;
    }
    _next = _tokens.size() + 1;
    _atEnd = true;
    return QXmlStreamReader::EndDocument;
}

QString FastXmlReader::readElementText()
{
    QString result;
    // Only text directly inside the current element is collected: for "<a>x<b>y</b>z</a>" read
    // from a's start token the result is "xz", and reading stops after a's end token.
    int depth = 0;
    while (!atEnd()) {
        const auto type = readNext();
        if (type == QXmlStreamReader::Characters && depth == 0) {
            result += text();
        } else if (type == QXmlStreamReader::StartElement) {
            ++depth;
        } else if (type == QXmlStreamReader::EndElement) {
            if (depth-- == 0) {
                break;
            }
        }
    }
    return result;
}

void FastXmlReader::skipCurrentElement()
{
    // Starting at depth 1 assumes the current token is a start tag, consumed through its matching
    // end tag; from any other token it reads to the enclosing element's end.
    int depth = 1;
    while (depth > 0 && !atEnd()) {
        const auto type = readNext();
        if (type == QXmlStreamReader::StartElement) {
            ++depth;
        } else if (type == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
}

} // namespace TWC
