// The loopback test server's end-to-end-encryption key API: certificate requests signed with
// the server's own key, certificates and protected private keys kept per user, other users'
// certificates by id, and the capability that announces it.

#include "testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

using TestUtils::TestServer;

namespace {

template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(size));
}

// A PEM certificate request for a new RSA key, naming `commonName`.
QByteArray makeCsr(const QByteArray &commonName)
{
    KeyPtr key(EVP_RSA_gen(2048));
    ReqPtr req(X509_REQ_new());
    X509_REQ_set_version(req.get(), 0);
    X509_NAME *name = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Vantory"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.constData()),
        -1, -1, 0);
    X509_REQ_set_pubkey(req.get(), key.get());
    X509_REQ_sign(req.get(), key.get(), EVP_sha256());
    BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_REQ(out.get(), req.get());
    return bioText(out.get());
}

CertPtr readCertificate(const QByteArray &pem)
{
    BioPtr in(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return CertPtr(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
}

bool signedBy(const QByteArray &certificatePem, const QByteArray &publicKeyPem)
{
    BioPtr in(BIO_new_mem_buf(publicKeyPem.constData(), static_cast<int>(publicKeyPem.size())));
    KeyPtr key(PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr));
    const auto certificate = readCertificate(certificatePem);
    return key && certificate && X509_verify(certificate.get(), key.get()) == 1;
}

QByteArray commonNameOf(const QByteArray &certificatePem)
{
    const auto certificate = readCertificate(certificatePem);
    if (!certificate) {
        return {};
    }
    char buffer[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, buffer, sizeof(buffer));
    return QByteArray(buffer);
}

} // namespace

class TestServerE2e : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;

    struct Answer
    {
        int status = 0;
        QJsonObject data;
        int ocsStatus = 0;
    };

    Answer call(const QByteArray &verb, const QByteArray &endpoint, const QByteArray &form = {},
        const QString &user = QStringLiteral("alice"), const QByteArray &version = "v2")
    {
        TestServer::Headers headers{{"OCS-APIREQUEST", "true"}};
        if (!user.isEmpty()) {
            headers.append(qMakePair(QByteArray("Authorization"), _server->authorizationHeader(user)));
        }
        if (!form.isEmpty()) {
            headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        }
        const QByteArray separator = endpoint.contains('?') ? "&" : "?";
        const auto result = _server->request(verb,
            "/ocs/v2.php/apps/end_to_end_encryption/api/" + version + "/" + endpoint + separator + "format=json", form,
            headers);
        const auto ocs = QJsonDocument::fromJson(result.body).object().value(QStringLiteral("ocs")).toObject();
        return {result.status, ocs.value(QStringLiteral("data")).toObject(),
            ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt()};
    }

    QJsonObject control(const QByteArray &verb, const QByteArray &path, const QJsonObject &body = {})
    {
        const auto result = _server->request(verb, "/control/" + path,
            body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
            {{"X-Control-Token", _server->controlToken()}});
        return QJsonDocument::fromJson(result.body).object();
    }

    static QByteArray form(const QByteArray &field, const QByteArray &value)
    {
        return field + '=' + QUrl::toPercentEncoding(QString::fromLatin1(value));
    }

    QByteArray serverKey()
    {
        return call("GET", "server-key").data.value(QStringLiteral("public-key")).toString().toLatin1();
    }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<TestServer>(QStringList{QStringLiteral("alice"), QStringLiteral("bob")});
        QVERIFY2(_server->isRunning(), qPrintable(_server->errorString()));
    }

    void init() { QVERIFY(_server->reset()); }
    void cleanupTestCase() { _server.reset(); }

    void testCapabilityAnnouncesTheApi()
    {
        const auto e2ee = _server->capabilities().value(QStringLiteral("end-to-end-encryption")).toObject();
        QCOMPARE(e2ee.value(QStringLiteral("enabled")).toBool(), true);
        QCOMPARE(e2ee.value(QStringLiteral("api-version")).toString(), QStringLiteral("2.0"));
    }

    void testEndpointsNeedALogin_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("endpoint");
        QTest::newRow("own certificate") << QByteArray("GET") << QByteArray("public-key");
        QTest::newRow("signing") << QByteArray("POST") << QByteArray("public-key");
        QTest::newRow("private key") << QByteArray("GET") << QByteArray("private-key");
        QTest::newRow("server key") << QByteArray("GET") << QByteArray("server-key");
    }

    void testEndpointsNeedALogin()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, endpoint);
        QCOMPARE(call(verb, endpoint, {}, QString()).status, 401);
    }

    // The request is signed with the key the server hands out, naming the user; the second
    // request of the same user is refused, and a request naming somebody else never signed.
    void testCertificateRequestSignedByTheServerKey()
    {
        QCOMPARE(call("GET", "public-key").status, 404);

        QCOMPARE(call("POST", "public-key", form("csr", makeCsr("bob"))).status, 400);
        QCOMPARE(call("POST", "public-key", form("csr", "not a request")).status, 400);
        QCOMPARE(call("GET", "public-key").status, 404);

        const auto signing = call("POST", "public-key", form("csr", makeCsr("alice")));
        QCOMPARE(signing.status, 200);
        QCOMPARE(signing.ocsStatus, 200);
        const auto certificate = signing.data.value(QStringLiteral("public-key")).toString().toLatin1();
        QCOMPARE(commonNameOf(certificate), QByteArray("alice"));
        QVERIFY(signedBy(certificate, serverKey()));

        const auto own = call("GET", "public-key");
        QCOMPARE(own.status, 200);
        QCOMPARE(own.data.value(QStringLiteral("public-keys")).toObject().value(QStringLiteral("alice")).toString().toLatin1(),
            certificate);
        QCOMPARE(call("POST", "public-key", form("csr", makeCsr("alice"))).status, 409);

        // The old API path reaches the same keys.
        QCOMPARE(call("GET", "public-key", {}, QStringLiteral("alice"), "v1").status, 200);

        // A reset forgets the users' keys but keeps the server's own.
        const auto key = serverKey();
        QVERIFY(_server->reset());
        QCOMPARE(call("GET", "public-key").status, 404);
        QCOMPARE(serverKey(), key);
    }

    void testOtherUsersCertificates()
    {
        QCOMPARE(call("POST", "public-key", form("csr", makeCsr("bob")), QStringLiteral("bob")).status, 200);

        const auto users = QUrl::toPercentEncoding(QStringLiteral("[\"bob\",\"carol\"]"));
        const auto answer = call("GET", "public-key?users=" + users);
        QCOMPARE(answer.status, 200);
        const auto keys = answer.data.value(QStringLiteral("public-keys")).toObject();
        QCOMPARE(keys.keys(), QStringList{QStringLiteral("bob")});
        QCOMPARE(commonNameOf(keys.value(QStringLiteral("bob")).toString().toLatin1()), QByteArray("bob"));

        QCOMPARE(call("GET", "public-key?users=" + QUrl::toPercentEncoding(QStringLiteral("[\"carol\"]"))).status, 404);
        QCOMPARE(call("GET", "public-key?users=nonsense").status, 400);
    }

    void testPrivateKeyStoredAsSent()
    {
        QCOMPARE(call("GET", "private-key").status, 404);
        const QByteArray wrapped = "c2VjcmV0+/=|aXY=|c2FsdA==";
        QCOMPARE(call("POST", "private-key", form("privateKey", wrapped)).status, 200);
        QCOMPARE(call("POST", "private-key", form("privateKey", "other")).status, 409);
        const auto answer = call("GET", "private-key");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.data.value(QStringLiteral("private-key")).toString().toLatin1(), wrapped);
        // Nobody else reads it.
        QCOMPARE(call("GET", "private-key", {}, QStringLiteral("bob")).status, 404);

        QCOMPARE(call("DELETE", "private-key").status, 200);
        QCOMPARE(call("GET", "private-key").status, 404);
    }

    // A hardware token's certificate is kept as it is, once.
    void testTokenCertificateStored()
    {
        const auto identity = control("POST", "e2e/identity",
            {{QStringLiteral("user"), QStringLiteral("bob")}, {QStringLiteral("signed"), false}});
        const auto pem = identity.value(QStringLiteral("certificate")).toString().toLatin1();
        QVERIFY(!signedBy(pem, serverKey()));
        QCOMPARE(call("PUT", "public-key", form("publicKey", pem)).status, 200);
        QCOMPARE(call("PUT", "public-key", form("publicKey", pem)).status, 409);
        QCOMPARE(call("GET", "public-key").data.value(QStringLiteral("public-keys")).toObject().value(QStringLiteral("alice")).toString().toLatin1(),
            pem);
        QCOMPARE(call("DELETE", "public-key").status, 200);
        QCOMPARE(call("PUT", "public-key", form("publicKey", "garbage")).status, 400);
    }

    void testControlPlantsAndReadsKeys()
    {
        const auto identity = control("POST", "e2e/identity",
            {{QStringLiteral("user"), QStringLiteral("bob")}, {QStringLiteral("commonName"), QStringLiteral("mallory")}});
        const auto pem = identity.value(QStringLiteral("certificate")).toString().toLatin1();
        QVERIFY(signedBy(pem, serverKey()));
        QCOMPARE(commonNameOf(pem), QByteArray("mallory"));
        QVERIFY(identity.value(QStringLiteral("privateKey")).toString().startsWith(QStringLiteral("-----BEGIN PRIVATE KEY")));

        QVERIFY(!control("POST", "e2e", {{QStringLiteral("user"), QStringLiteral("alice")}, {QStringLiteral("privateKey"), QStringLiteral("wrapped")}})
                    .contains(QStringLiteral("error")));
        auto keys = control("GET", "e2e?user=alice");
        QCOMPARE(keys.value(QStringLiteral("privateKey")).toString(), QStringLiteral("wrapped"));
        QVERIFY(keys.value(QStringLiteral("certificate")).isNull());
        keys = control("GET", "e2e?user=bob");
        QCOMPARE(keys.value(QStringLiteral("certificate")).toString().toLatin1(), pem);
        QVERIFY(signedBy(control("GET", "e2e/ca").value(QStringLiteral("certificate")).toString().toLatin1(), serverKey()));
    }
};

QTEST_GUILESS_MAIN(TestServerE2e)
#include "test_servere2e.moc"
