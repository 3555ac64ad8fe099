/*
 * Tests how network errors become texts for the user. networkReplyErrorString() maps HTTP status
 * codes and body failures to fixed sentences, and AbstractNetworkJob chooses between a server
 * header, a timeout, a parsed error body and that table. FinishedReply is a finished QNetworkReply
 * built in memory with a chosen status, error, headers and body, so the texts can be checked
 * without a connection. TextJob wraps AbstractNetworkJob so that a reply can be set and a timeout
 * marked. The helpers that parse a DAV error body are checked both directly and through the job,
 * including that the body can be read only once.
 */
#include "network/abstractnetworkjob.h"
#include "account/account.h"
#include "logcapture.h"

#include <QTest>

using namespace TWC;

namespace {

// A finished reply with a chosen status, error, headers and body; the error texts only read
// these, so no connection is needed for the tables below.
class FinishedReply : public QNetworkReply
{
public:
    // Builds a reply that is already finished and readable. A status of 0 stores no status
    // attribute at all, so the reply looks as if no HTTP answer arrived.
    FinishedReply(int httpStatus, QNetworkReply::NetworkError error, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {})
        : _body(body)
    {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, httpStatus ? QVariant(httpStatus) : QVariant());
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QByteArray("Reason"));
        // This library text is set on purpose; testStatusTable checks that it never shows up in
        // the user text.
        setError(error, QStringLiteral("the network library's own text"));
        for (const auto &h : headers) {
            setRawHeader(h.first, h.second);
        }
        // Opened so that the body can be read through QIODevice; setFinished marks the reply as
        // done without any transfer.
        open(QIODevice::ReadOnly);
        setFinished(true);
    }

    void abort() override { }
    // Unread body bytes plus whatever QIODevice has already buffered.
    qint64 bytesAvailable() const override { return _body.size() - _pos + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    // Copies at most the unread rest of the body and moves the position on; once everything is
    // read it returns 0, which is why a second read of the body finds nothing.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, _body.size() - _pos);
        memcpy(data, _body.constData() + _pos, n);
        _pos += n;
        return n;
    }

private:
    QByteArray _body;
    // Read position in _body; it only grows.
    qint64 _pos = 0;
};

// A job with the path x whose finished() only returns true, so only the error-text methods of
// AbstractNetworkJob are exercised.
class TextJob : public AbstractNetworkJob
{
public:
    explicit TextJob(const AccountPtr &account)
        : AbstractNetworkJob(account, QStringLiteral("x"))
    {
    }
    // Sets the base class's timeout flag directly, as if the job had timed out.
    void markTimedOut() { _timedOut = true; }

protected:
    bool finished() override { return true; }
};

// Generic text for codes without an entry of their own, for a missing reply and for failures with
// no better match.
const QString unexpected = QStringLiteral(
    "An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
const QString forbidden = QStringLiteral(
    "You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
const QString notFound = QStringLiteral(
    "We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
const QString timedOut = QStringLiteral(
    "The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");

// Wraps XML in a DAV error element that declares the d and s prefixes, the form the body parsers
// look for.
QByteArray errorBody(const QByteArray &inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
        + inner + "</d:error>";
}

// error holds a QNetworkReply::NetworkError as an int and is cast back in the test; an empty
// contentEncoding means no Content-Encoding header is sent.
struct BodyFailureRow
{
    int status = 0;
    int error = 0;
    QByteArray contentEncoding {};
    QString text {};
};

} // namespace

Q_DECLARE_METATYPE(BodyFailureRow)

class TestErrorTexts : public QObject
{
    Q_OBJECT

private slots:
    void testStatusTable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        // Each code maps to its own sentence, and each row is named by the code itself.
        const QList<QPair<int, const char *>> table = {
            { 400, "We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your server administrator for help." },
            { 401, "You need to sign in to continue. If you have trouble with your credentials, please reach out to your server administrator." },
            { 403, "You don’t have access to this resource. If you think this is a mistake, please contact your server administrator." },
            { 404, "We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator." },
            { 407, "It seems you are using a proxy that required authentication. Please check your proxy settings and credentials. If you need help, contact your server administrator." },
            { 408, "The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out to your server administrator." },
            { 409, "Server files changed while you were working. Please try syncing again. Contact your server administrator if the issue persists." },
            { 410, "This folder or file isn’t available anymore. If you need assistance, please contact your server administrator." },
            { 412, "The request could not be completed because some required conditions were not met. Please try syncing again later. If you need assistance, please contact your server administrator." },
            { 413, "The file is too big to upload. You might need to choose a smaller file or contact your server administrator for assistance." },
            { 414, "The address used to make the request is too long for the server to handle. Please try shortening the information you’re sending or contact your server administrator for assistance." },
            { 415, "This file type isn’t supported. Please contact your server administrator for assistance." },
            { 422, "The server couldn’t process your request because some information was incorrect or incomplete. Please try syncing again later, or contact your server administrator for assistance." },
            { 423, "The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, or contact your server administrator for assistance." },
            { 428, "This request could not be completed because it is missing some required conditions. Please try again later, or contact your server administrator for help." },
            { 429, "You made too many requests. Please wait and try again. If you keep seeing this, your server administrator can help." },
            { 500, "Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists." },
            { 501, "The server does not recognize the request method. Please contact your server administrator for help." },
            { 502, "We’re having trouble connecting to the server. Please try again soon. If the issue persists, your server administrator can help you." },
            { 503, "The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent." },
            { 504, "It’s taking too long to connect to the server. Please try again later. If you need help, contact your server administrator." },
            { 505, "The server does not support the version of the connection being used. Contact your server administrator for help." },
            { 507, "The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator." },
            { 511, "Your network needs extra authentication. Please check your connection. Contact your server administrator for help if the issue persists." },
            { 513, "You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance." },
        };
        for (const auto &row : table) {
            QTest::addRow("%d", row.first) << row.first << QString::fromUtf8(row.second);
        }
        // Codes not in the table, and status 0, give the generic text.
        for (const int other : { 0, 402, 406, 411, 418, 506, 512 }) {
            QTest::addRow("%d gives the generic text", other) << other << unexpected;
        }
    }

    void testStatusTable()
    {
        QFETCH(int, status);
        QFETCH(QString, text);

        // With no status, a refused connection is used as the error; every other row uses a
        // content error, so the text comes from the status alone.
        FinishedReply reply(status, status ? QNetworkReply::UnknownContentError : QNetworkReply::ConnectionRefusedError);
        TestUtils::LogCapture capture(QStringLiteral("vantory.sync.networkjob"));
        const QString result = networkReplyErrorString(reply);
        QCOMPARE(result, text);
        // The library's own error text must never reach the user.
        QVERIFY(!result.contains(QStringLiteral("network library")));
        // Each call also logs the request error under the network job category.
        QVERIFY(capture.contains(QStringLiteral("Network request error")));
    }

    // An answer whose status promised the body and whose body then failed says why.
    void testBodyFailures_data()
    {
        QTest::addColumn<BodyFailureRow>("row");

        const QString cutOff = QStringLiteral("The connection closed before the server’s whole answer arrived. Please try syncing again.");
        const QString bomb = QStringLiteral("The server’s compressed answer unpacks to far more data than was sent and was refused as unsafe.");
        // RemoteHostClosedError after a status of 200, 206 or 207 means the body was cut off,
        // whether or not it was compressed.
        QTest::newRow("body cut off")
            << BodyFailureRow{.status = 200, .error = int(QNetworkReply::RemoteHostClosedError), .text = cutOff};
        QTest::newRow("listing cut off") << BodyFailureRow{.status = 207,
            .error = int(QNetworkReply::RemoteHostClosedError), .contentEncoding = "gzip", .text = cutOff};
        QTest::newRow("range cut off")
            << BodyFailureRow{.status = 206, .error = int(QNetworkReply::RemoteHostClosedError), .text = cutOff};
        // A content error on a gzip-encoded answer gets the text about a refused, overly large
        // unpacked answer; without compression the same error stays generic.
        QTest::newRow("compressed body refused") << BodyFailureRow{.status = 207,
            .error = int(QNetworkReply::UnknownContentError), .contentEncoding = "gzip", .text = bomb};
        QTest::newRow("content error without compression")
            << BodyFailureRow{.status = 200, .error = int(QNetworkReply::UnknownContentError), .text = unexpected};
        // Without any status the connection closed before an answer arrived, so the cut-off text
        // does not apply.
        QTest::newRow("closed before any answer")
            << BodyFailureRow{.error = int(QNetworkReply::RemoteHostClosedError), .text = unexpected};
    }

    void testBodyFailures()
    {
        QFETCH(BodyFailureRow, row);
        const auto &status = row.status;
        const auto &error = row.error;
        const auto &contentEncoding = row.contentEncoding;
        const auto &text = row.text;

        QList<QPair<QByteArray, QByteArray>> headers;
        // The header is added only when the row names an encoding.
        if (!contentEncoding.isEmpty()) {
            headers.append({ "Content-Encoding", contentEncoding });
        }
        FinishedReply reply(status, static_cast<QNetworkReply::NetworkError>(error), {}, headers);
        QCOMPARE(networkReplyErrorString(reply), text);
    }

    void testErrorStringOrder()
    {
        auto account = Account::create();
        const QList<QPair<QByteArray, QByteArray>> serverText = { { "TW-ErrorString", "Der Server sagt nein – ü" } };

        // With no reply set, errorString() gives the generic text, and replyStatusString() puts
        // "UnknownNetworkError" and a blank in front of it.
        TextJob noReply(account);
        QCOMPARE(noReply.errorString(), unexpected);
        QCOMPARE(noReply.replyStatusString(), QStringLiteral("UnknownNetworkError ") + unexpected);

        TextJob headerWins(account);
        // The TW-ErrorString header beats both the 404 table text and the body's message; its
        // UTF-8 value is decoded as given.
        headerWins.setReply(new FinishedReply(404, QNetworkReply::ContentNotFoundError, errorBody("<s:message>body text</s:message>"), serverText));
        QCOMPARE(headerWins.errorString(), QString::fromUtf8("Der Server sagt nein – ü"));
        // The header is meant for the user; a message in the body does not replace it.
        QCOMPARE(headerWins.errorStringParsingBody(), QString::fromUtf8("Der Server sagt nein – ü"));

        TextJob timeoutWins(account);
        // A marked timeout beats even the server header and yields the timed-out text.
        timeoutWins.setReply(new FinishedReply(0, QNetworkReply::OperationCanceledError, {}, serverText));
        timeoutWins.markTimedOut();
        QCOMPARE(timeoutWins.errorString(), timedOut);

        TextJob table(account);
        table.setReply(new FinishedReply(404, QNetworkReply::ContentNotFoundError));
        QCOMPARE(table.errorString(), notFound);
        // replyStatusString() is the name of the error enum, a blank and the user text; for
        // NoError it is just "OK".
        QCOMPARE(table.replyStatusString(), QStringLiteral("ContentNotFoundError ") + notFound);

        TextJob fine(account);
        fine.setReply(new FinishedReply(200, QNetworkReply::NoError));
        QCOMPARE(fine.replyStatusString(), QStringLiteral("OK"));
    }

    void testErrorStringParsingBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");

        // A message beats an exception, and an exception is used when there is no message. An
        // empty message counts as none, so parsing goes on to a later non-empty message.
        QTest::newRow("message wins") << errorBody("<s:exception>Sabre\\Forbidden</s:exception><s:message>Quota exceeded</s:message>")
                                      << "Quota exceeded";
        QTest::newRow("exception without message") << errorBody("<s:exception>Sabre\\Forbidden</s:exception>")
                                                   << "Sabre\\Forbidden";
        // With nothing usable in the body, the 403 table text is returned.
        QTest::newRow("empty message, no exception") << errorBody("<s:message></s:message>") << forbidden;
        QTest::newRow("empty message passed over") << errorBody("<s:message/><s:exception>E</s:exception><s:message>M</s:message>")
                                                   << "M";
        // Bodies that are not a DAV error, such as HTML, JSON or an empty body, also fall back to
        // the table text.
        QTest::newRow("HTML page") << QByteArray("<html><body><error>x</error></body></html>") << forbidden;
        QTest::newRow("JSON") << QByteArray("{\"message\":\"no\"}") << forbidden;
        QTest::newRow("empty") << QByteArray() << forbidden;
    }

    void testErrorStringParsingBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);

        auto account = Account::create();
        TextJob job(account);
        // Status 403 with ContentAccessDenied makes the forbidden text the fallback whenever the
        // body has nothing usable.
        job.setReply(new FinishedReply(403, QNetworkReply::ContentAccessDenied, body));
        QByteArray seen;
        // The raw body that was read is handed back through the pointer.
        QCOMPARE(job.errorStringParsingBody(&seen), text);
        QCOMPARE(seen, body);
        // The body has been read: a second call finds none.
        QCOMPARE(job.errorStringParsingBody(&seen), forbidden);
        QVERIFY(seen.isEmpty());
    }

    void testBodyHelpers()
    {
        const QByteArray body = errorBody("<s:exception>Sabre\\DAV\\Exception\\Locked</s:exception><s:message>It is locked</s:message>");
        QCOMPARE(extractErrorMessage(body), QStringLiteral("It is locked"));
        QCOMPARE(extractException(body), QStringLiteral("Sabre\\DAV\\Exception\\Locked"));
        // The extracted message is added in parentheses after the given text; with no message the
        // text stands alone.
        QCOMPARE(errorMessage(QStringLiteral("Upload failed"), body), QStringLiteral("Upload failed (It is locked)"));
        QCOMPARE(errorMessage(QStringLiteral("Upload failed"), "<html/>"), QStringLiteral("Upload failed"));
        // An exception element outside a DAV error is not found, and a DAV error that holds only a
        // message has no exception.
        QCOMPARE(extractException("<other><exception>x</exception></other>"), QString());
        QCOMPARE(extractException(errorBody("<s:message>m</s:message>")), QString());

        auto account = Account::create();
        TextJob job(account);
        // Through the job, the exception name of the given body is returned unchanged.
        QCOMPARE(job.errorStringParsingBodyException(body), QStringLiteral("Sabre\\DAV\\Exception\\Locked"));
    }
};

// Runs without a GUI application object; the moc include supplies the meta-object code for
// TestErrorTexts.
QTEST_GUILESS_MAIN(TestErrorTexts)
#include "test_errortexts.moc"
