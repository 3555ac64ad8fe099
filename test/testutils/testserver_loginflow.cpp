// The test server's control calls for the browser and web-view logins, app passwords and the webroot.

#include "testserver.h"

#include <QJsonDocument>

namespace TestUtils {

// Sends the user, plus the flow only when one is given. Returns the flow named in the answer, or
// an empty string when the call fails or the status is not 200.
QString TestServer::approveLoginFlow(const QString &user, const QString &flow)
{
    QJsonObject body { { QStringLiteral("user"), user } };
    if (!flow.isEmpty()) {
        body.insert(QStringLiteral("flow"), flow);
    }
    const auto result = control("POST", "loginflow/approve", body);
    if (!result.ok || result.status != 200) {
        return {};
    }
    // An answer that is not JSON, or has no "flow", also gives an empty string here.
    return QJsonDocument::fromJson(result.body).object().value(QStringLiteral("flow")).toString();
}

bool TestServer::shapeWebViewLogin(const QJsonObject &shape)
{
    return controlOk("PUT", "webviewlogin", shape);
}

// The answer's integer value indexes shapes, so the enumerators must keep the array's order: a
// value of 2 sends "unavailable", 6 sends "missing". Any request other than Token is sent as
// "poll".
bool TestServer::shapeLoginFlow(LoginFlowRequest request, LoginFlowAnswer answer, const QString &member, int count)
{
    static const char *const shapes[] = { "http", "otherHost", "unavailable", "error", "notJson", "empty", "missing" };
    QJsonObject body { { QStringLiteral("request"),
                           request == LoginFlowRequest::Token ? QStringLiteral("token") : QStringLiteral("poll") },
        { QStringLiteral("shape"), QString::fromLatin1(shapes[static_cast<int>(answer)]) },
        { QStringLiteral("count"), count } };
    // An empty member leaves the key out rather than sending an empty value.
    if (!member.isEmpty()) {
        body.insert(QStringLiteral("member"), member);
    }
    return controlOk("POST", "loginflow/shape", body);
}

// Returns an empty list on a failed call or a status other than 200. Fields missing from an entry
// come out as empty strings or false.
QList<TestServer::LoginFlowState> TestServer::loginFlows()
{
    const auto result = control("GET", "loginflow");
    QList<LoginFlowState> flows;
    if (!result.ok || result.status != 200) {
        return flows;
    }
    const auto entries = QJsonDocument::fromJson(result.body).object().value(QStringLiteral("flows")).toArray();
    for (const auto &value : entries) {
        const auto o = value.toObject();
        flows.append({ o.value(QStringLiteral("flow")).toString(), o.value(QStringLiteral("user")).toString(),
            o.value(QStringLiteral("delivered")).toBool() });
    }
    return flows;
}

QList<TestServer::AppPassword> TestServer::appPasswords()
{
    const auto result = control("GET", "apppasswords");
    QList<AppPassword> passwords;
    if (!result.ok || result.status != 200) {
        return passwords;
    }
    const auto entries = QJsonDocument::fromJson(result.body).object().value(QStringLiteral("appPasswords")).toArray();
    for (const auto &value : entries) {
        const auto o = value.toObject();
        // A missing or non-numeric id reads as 0.
        passwords.append({ o.value(QStringLiteral("id")).toInt(), o.value(QStringLiteral("user")).toString(),
            o.value(QStringLiteral("password")).toString(), o.value(QStringLiteral("revoked")).toBool() });
    }
    return passwords;
}

// Without a password, only the user is sent. The result is -1 on a failed call, a status other
// than 200, or an answer without a numeric "revoked"; otherwise it is that number.
int TestServer::revokeAppPasswords(const QString &user, const QString &password)
{
    QJsonObject body { { QStringLiteral("user"), user } };
    if (!password.isEmpty()) {
        body.insert(QStringLiteral("password"), password);
    }
    const auto result = control("POST", "apppasswords/revoke", body);
    if (!result.ok || result.status != 200) {
        return -1;
    }
    return QJsonDocument::fromJson(result.body).object().value(QStringLiteral("revoked")).toInt(-1);
}

bool TestServer::setWebroot(const QString &webroot)
{
    return controlOk("PUT", "webroot", { { QStringLiteral("webroot"), webroot } });
}

} // namespace TestUtils
