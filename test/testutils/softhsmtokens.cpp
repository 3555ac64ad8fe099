#include "softhsmtokens.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>

namespace TestUtils {

namespace {
    const char confVariable[] = "SOFTHSM2_CONF";
}

QString SoftHsmTokens::modulePath()
{
    return QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
}

SoftHsmTokens::SoftHsmTokens()
{
    _hadPreviousConf = qEnvironmentVariableIsSet(confVariable);
    _previousConf = qgetenv(confVariable);
    if (!_folder.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    if (!QFileInfo::exists(modulePath()) || QStandardPaths::findExecutable(QStringLiteral("softhsm2-util")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("pkcs11-tool")).isEmpty()) {
        _error = QStringLiteral("SoftHSM2 (softhsm2) or pkcs11-tool (opensc) is not installed");
        return;
    }
    const QString tokens = _folder.filePath(QStringLiteral("tokens"));
    QDir().mkpath(tokens);
    QFile conf(_folder.filePath(QStringLiteral("softhsm2.conf")));
    if (!conf.open(QIODevice::WriteOnly)) {
        _error = conf.errorString();
        return;
    }
    conf.write("directories.tokendir = " + QFile::encodeName(tokens) + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    conf.close();
    qputenv(confVariable, QFile::encodeName(conf.fileName()));
    _available = true;
}

SoftHsmTokens::~SoftHsmTokens()
{
    if (_hadPreviousConf) {
        qputenv(confVariable, _previousConf);
    } else {
        qunsetenv(confVariable);
    }
}

bool SoftHsmTokens::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        _error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool SoftHsmTokens::createToken(const QString &label, const QByteArray &pin)
{
    return run(QStringLiteral("softhsm2-util"),
        {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), label,
            QStringLiteral("--so-pin"), QStringLiteral("so-") + QString::fromLatin1(pin), QStringLiteral("--pin"),
            QString::fromLatin1(pin)});
}

bool SoftHsmTokens::addCertificate(const QString &tokenLabel, const QByteArray &pin, const QByteArray &idHex,
    const QString &objectLabel, const QByteArray &certificatePem, const QByteArray &privateKeyPem)
{
    const QString certificateFile = _folder.filePath(QStringLiteral("certificate-") + QString::fromLatin1(idHex) + QStringLiteral(".der"));
    QFile certificate(certificateFile);
    if (!certificate.open(QIODevice::WriteOnly)
        || certificate.write(QSslCertificate(certificatePem, QSsl::Pem).toDer()) <= 0) {
        _error = certificate.errorString();
        return false;
    }
    certificate.close();
    if (!privateKeyPem.isEmpty()) {
        const QString keyFile = _folder.filePath(QStringLiteral("key-") + QString::fromLatin1(idHex) + QStringLiteral(".pem"));
        QFile key(keyFile);
        if (!key.open(QIODevice::WriteOnly) || key.write(privateKeyPem) <= 0) {
            _error = key.errorString();
            return false;
        }
        key.close();
        if (!run(QStringLiteral("softhsm2-util"),
                {QStringLiteral("--import"), keyFile, QStringLiteral("--token"), tokenLabel, QStringLiteral("--label"),
                    objectLabel, QStringLiteral("--id"), QString::fromLatin1(idHex), QStringLiteral("--pin"),
                    QString::fromLatin1(pin)})) {
            return false;
        }
        QFile::remove(keyFile);
    }
    return run(QStringLiteral("pkcs11-tool"),
        {QStringLiteral("--module"), modulePath(), QStringLiteral("--token-label"), tokenLabel, QStringLiteral("--login"),
            QStringLiteral("--pin"), QString::fromLatin1(pin), QStringLiteral("--write-object"), certificateFile,
            QStringLiteral("--type"), QStringLiteral("cert"), QStringLiteral("--id"), QString::fromLatin1(idHex),
            QStringLiteral("--label"), objectLabel});
}

} // namespace TestUtils
