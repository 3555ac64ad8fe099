#pragma once

// The base of the hardware-token test classes: SoftHSM2 tokens made for the test process with
// certificates a test CA issued, as a card issuer puts them on tokens, and the test server.
// QtTest finds the inherited slots through the meta-object, so a test class only adds its
// test functions. The tokens:
//   "first"  (PIN first.pin):  `_older` (valid since 2023), a self-signed one and one without
//                              e-mail protection among its uses
//   "second" (PIN second.pin): `_newer` (valid since 2024), the one a search chooses
//   "third"  (PIN third.pin):  `_expired`, the newest, but expired

#include "account/account.h"
#include "encryption/clientsideencryption.h"
#include "softhsmtokens.h"
#include "testserver.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace TestUtils {

QByteArray fingerprintOf(const QSslCertificate &certificate);

// RSA with PKCS#1 v1.5 outside the client, with the certificate's public key.
QByteArray encryptWithCertificate(const QByteArray &certificatePem, const QByteArray &data);

// A certificate with its key, as a card issuer puts them on a token.
struct TokenIdentity
{
    QByteArray certificatePem;
    QByteArray privateKeyPem;
    QSslCertificate certificate() const { return QSslCertificate(certificatePem, QSsl::Pem); }
};

struct TokenLogin
{
    QString label;
    QByteArray pin;
};

inline const TokenLogin first{QStringLiteral("first"), "tok-first-51"};
inline const TokenLogin second{QStringLiteral("second"), "tok-second-73"};
inline const TokenLogin third{QStringLiteral("third"), "tok-third-95"};

// The prompts of an account that keeps its key on a token: no mnemonic is ever given, the PIN
// comes from `askPin`, and the warning after a refused PIN does nothing unless `warn` is given
// (an empty function would leave the real dialog in place).
TWC::ClientSideEncryption::UserPrompts tokenPrompts(
    std::function<std::optional<QString>(QWidget *)> askPin, std::function<void(QWidget *)> warn = {});

// The PIN question and the warning after a refused PIN, answered from a script.
struct PinScript
{
    QList<std::optional<QString>> answers;
    int asked = 0;
    int warned = 0;

    TWC::ClientSideEncryption::UserPrompts prompts();
};

// Keeps the global thread pool's only thread busy: a task started meanwhile waits for
// release(), so the test decides what happens before a search can end.
class PoolHold
{
public:
    PoolHold();
    ~PoolHold();
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    void release();

private:
    std::shared_ptr<QSemaphore> _gate = std::make_shared<QSemaphore>();
    int _previousMax;
    bool _released = false;
};

// A decryption with the key the account holds on its token, as it is: no second attempt
// after re-opening the token, which would hide a session that was ended under it.
bool decryptsWithTokenKey(TWC::ClientSideEncryption &e2e);

// A folder key wrapped for the certificate elsewhere, unwrapped through the client's own
// routine with the given record, second attempt and all.
bool unwrapsWithRecord(TWC::ClientSideEncryption &e2e, const TWC::CertificateInformation &record);

// A key wrapped for the account's certificate by the client's own routine, and unwrapped
// with the key on the token.
bool wrapsForOwnCertificate(TWC::ClientSideEncryption &e2e);

class HardwareTokenTestCase : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<SoftHsmTokens> _tokens;
    std::unique_ptr<TestServer> _server;
    QByteArray _caKey;
    QByteArray _caCertificate;
    long _serial = 100;
    TokenIdentity _older;
    TokenIdentity _newer;
    TokenIdentity _expired;

    // Signed by the test CA unless self-signed; valid between the two times.
    TokenIdentity issue(const QDateTime &from, const QDateTime &until, bool emailProtection = true, bool selfSigned = false);

    // An account of the test server's user that keeps its key on the tokens.
    TWC::AccountPtr makeAccount();
    // Makes `account` keep its key on the tokens.
    static void useTokens(const TWC::AccountPtr &account);

    // Opens the token holding the chosen certificate for the account, with its PIN.
    static bool openToken(const TWC::AccountPtr &account, const QByteArray &chosen, const QByteArray &pin);

    // An account that opened the token with the newer certificate and no longer has its PIN
    // cached, as a day after it was typed; null when the token did not open.
    TWC::AccountPtr accountWithPinForgotten();

    // Rows for a PIN question that is answered, or cancelled.
    static void addAnsweredRows();

    QJsonObject control(const QByteArray &verb, const QByteArray &path);

    // What initTestCase() and init() do, for test classes that add to them.
    void setUpTokensAndServer();
    void resetServerAndKeychain();

private slots:
    void initTestCase();
    void init();
    void cleanup();
};

} // namespace TestUtils
