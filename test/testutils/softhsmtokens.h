#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TestUtils {

// Hardware tokens for one test process: SoftHSM2 tokens in a temporary folder, made and
// filled with the tools softhsm2-util and pkcs11-tool. The constructor points SOFTHSM2_CONF
// at its own configuration, so the module loaded in this process (modulePath()) and the
// tools see these tokens only. Check isAvailable(); a missing SoftHSM2 or OpenSC is a reason
// to skip, not a failure.
class SoftHsmTokens
{
public:
    SoftHsmTokens();
    ~SoftHsmTokens();

    SoftHsmTokens(const SoftHsmTokens &) = delete;
    SoftHsmTokens &operator=(const SoftHsmTokens &) = delete;

    bool isAvailable() const { return _available; }
    QString errorString() const { return _error; }
    static QString modulePath();
    // The p11-kit proxy module, which hands a program the tokens of every module registered
    // with p11-kit, these ones among them; empty when p11-kit's proxy is not installed or
    // SoftHSM2 is not registered with it.
    static QString proxyModulePath();

    // A new token with a user PIN (the security officer's PIN is made up).
    bool createToken(const QString &label, const QByteArray &pin);
    // Puts a certificate, and its private key when one is given, on the token under the
    // same object id (hex), as a card issuer would.
    bool addCertificate(const QString &tokenLabel, const QByteArray &pin, const QByteArray &idHex,
        const QString &objectLabel, const QByteArray &certificatePem, const QByteArray &privateKeyPem = {});

    // What a token pulled and put back leaves: every session on every token's slot ended,
    // behind the back of whoever opened them, through the function list of the module this
    // process has loaded. False when the module is not loaded here.
    bool closeAllSessions();

    // Whether the module is loaded in this process and initialised, by whatever loaded it
    // (directly or through p11-kit's proxy): once the last user of a driver has gone, nothing
    // may keep it so.
    static bool isModuleInitialized();

    // A new token, made through the module this process has loaded: the module does not see
    // tokens the tools make while it is loaded, as a driver sees a token plugged in. Fill it
    // with addCertificate(). False when the module is not loaded here.
    bool createTokenInLoadedModule(const QString &label, const QByteArray &pin);

private:
    bool run(const QString &program, const QStringList &arguments);

    QTemporaryDir _folder;
    QByteArray _previousConf;
    bool _hadPreviousConf = false;
    bool _available = false;
    QString _error;
};

} // namespace TestUtils
