/*
 * Sets up SoftHSM2 software tokens for tests. The constructor writes a private softhsm2.conf whose
 * token folder lies in a temporary directory and points SOFTHSM2_CONF at it, and the destructor
 * restores the earlier value; success and failure text are kept in _available and _error.
 * createToken and addCertificate run softhsm2-util and pkcs11-tool as child processes.
 * isModuleInitialized, closeAllSessions and createTokenInLoadedModule instead reach the copy of
 * the module already loaded in this process through its PKCS#11 function list, so they act on the
 * state this process holds.
 */
#include "softhsmtokens.h"
#include "waiting.h"

#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>

namespace TestUtils {

namespace {
    // The environment variable from which SoftHSM2 takes the path of its configuration file.
    const char confVariable[] = "SOFTHSM2_CONF";
}

QString SoftHsmTokens::modulePath()
{
    // A fixed install path; the constructor treats its absence as SoftHSM2 not being installed.
    return QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
}

QString SoftHsmTokens::proxyModulePath()
{
    // Debian's softhsm2 registers its module with p11-kit here.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/p11-kit/modules/softhsm2.module"))) {
        return {};
    }
    for (const auto *path : {"/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so", "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so",
             "/usr/lib64/p11-kit-proxy.so", "/usr/lib/p11-kit-proxy.so"}) {
        if (QFileInfo::exists(QLatin1String(path))) {
            return QLatin1String(path);
        }
    }
    return {};
}

SoftHsmTokens::SoftHsmTokens()
{
    // Saved before any early return so the destructor restores the variable even when setup
    // failed; set-but-empty and unset are told apart.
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
    // Tokens are stored as files in the temporary folder, and only errors are logged.
    conf.write("directories.tokendir = " + QFile::encodeName(tokens) + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    conf.close();
    // Child processes started afterwards inherit this, so softhsm2-util and pkcs11-tool see the
    // same token folder.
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
    // A timeout, a crash or a nonzero exit all count as failure; _error then holds the command
    // line and its merged output.
    if (!process.waitForFinished(scaledMs(60000)) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        _error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool SoftHsmTokens::createToken(const QString &label, const QByteArray &pin)
{
    // --free takes an uninitialized slot; the SO PIN is the user PIN with "so-" in front, e.g. PIN
    // "1234" gives "so-1234", the same scheme createTokenInLoadedModule uses.
    return run(QStringLiteral("softhsm2-util"),
        {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), label,
            QStringLiteral("--so-pin"), QStringLiteral("so-") + QString::fromLatin1(pin), QStringLiteral("--pin"),
            QString::fromLatin1(pin)});
}

bool SoftHsmTokens::addCertificate(const QString &tokenLabel, const QByteArray &pin, const QByteArray &idHex,
    const QString &objectLabel, const QByteArray &certificatePem, const QByteArray &privateKeyPem)
{
    // The certificate is written as DER, one file per id; a write of zero bytes or fewer, as with
    // a PEM that yields no DER, is a failure.
    const QString certificateFile = _folder.filePath(QStringLiteral("certificate-") + QString::fromLatin1(idHex) + QStringLiteral(".der"));
    QFile certificate(certificateFile);
    if (!certificate.open(QIODevice::WriteOnly)
        || certificate.write(QSslCertificate(certificatePem, QSsl::Pem).toDer()) <= 0) {
        _error = certificate.errorString();
        return false;
    }
    certificate.close();
    // Without a key only the certificate object is stored; with one, the key is imported under the
    // same id and label as the certificate.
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
        // The key file is removed only after a successful import; after a failure it stays in the
        // temporary folder.
        QFile::remove(keyFile);
    }
    return run(QStringLiteral("pkcs11-tool"),
        {QStringLiteral("--module"), modulePath(), QStringLiteral("--token-label"), tokenLabel, QStringLiteral("--login"),
            QStringLiteral("--pin"), QString::fromLatin1(pin), QStringLiteral("--write-object"), certificateFile,
            QStringLiteral("--type"), QStringLiteral("cert"), QStringLiteral("--id"), QString::fromLatin1(idHex),
            QStringLiteral("--label"), objectLabel});
}

namespace {

    // The function list of the module as this process loaded it; nothing when it is not.
    CK_FUNCTION_LIST_PTR loadedModule()
    {
        // RTLD_NOLOAD returns a handle only when the module is already loaded in this process, so
        // nothing is loaded here.
        void *module = dlopen(QFile::encodeName(SoftHsmTokens::modulePath()).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!module) {
            return nullptr;
        }
        CK_FUNCTION_LIST_PTR functions = nullptr;
        const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        if (!getFunctionList || getFunctionList(&functions) != CKR_OK) {
            functions = nullptr;
        }
        // The loader keeps the module for its other users; the list lives as long.
        dlclose(module);
        return functions;
    }

    std::vector<CK_SLOT_ID> slotsWithTokens(CK_FUNCTION_LIST_PTR functions)
    {
        CK_ULONG count = 0;
        // The first call with a null buffer asks for the number of slots holding a token, the
        // second fills the vector; the count may change in between, hence the resize.
        if (functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) {
            return {};
        }
        std::vector<CK_SLOT_ID> ids(count);
        if (functions->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) {
            return {};
        }
        ids.resize(count);
        return ids;
    }

    QByteArray padded(const QString &text, int size)
    {
        // PKCS#11 token labels are fixed 32-byte fields padded with spaces; truncation cuts longer
        // text, e.g. "Test" becomes "Test" followed by 28 spaces.
        return text.toUtf8().leftJustified(size, ' ', true);
    }

} // namespace

bool SoftHsmTokens::isModuleInitialized()
{
    const auto functions = loadedModule();
    CK_ULONG count = 0;
    // A loaded module answers CKR_CRYPTOKI_NOT_INITIALIZED until C_Initialize was called; any
    // other result, even another error, counts as initialized, and a module that is not loaded
    // counts as not.
    return functions && functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_CRYPTOKI_NOT_INITIALIZED;
}

bool SoftHsmTokens::closeAllSessions()
{
    const auto functions = loadedModule();
    if (!functions) {
        _error = QStringLiteral("the token module is not loaded in this process");
        return false;
    }
    // The first slot whose sessions cannot be closed stops the loop and is named in _error.
    for (const auto id : slotsWithTokens(functions)) {
        if (functions->C_CloseAllSessions(id) != CKR_OK) {
            _error = QStringLiteral("C_CloseAllSessions failed on slot %1").arg(id);
            return false;
        }
    }
    return true;
}

bool SoftHsmTokens::createTokenInLoadedModule(const QString &label, const QByteArray &pin)
{
    const auto functions = loadedModule();
    if (!functions) {
        _error = QStringLiteral("the token module is not loaded in this process");
        return false;
    }
    std::optional<CK_SLOT_ID> freeSlot;
    // The chosen slot is the first listed one whose token exists but is not yet initialized.
    for (const auto id : slotsWithTokens(functions)) {
        CK_TOKEN_INFO info{};
        if (functions->C_GetTokenInfo(id, &info) == CKR_OK && !(info.flags & CKF_TOKEN_INITIALIZED)) {
            freeSlot = id;
            break;
        }
    }
    if (!freeSlot) {
        _error = QStringLiteral("the token module has no free slot");
        return false;
    }
    // Same PIN scheme as createToken; the PINs and label are copied into non-const arrays because
    // the PKCS#11 calls take non-const pointers.
    auto soPin = "so-" + pin;
    auto userPin = pin;
    auto tokenLabel = padded(label, 32);
    const auto bytes = [](QByteArray &text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(text.data()); };
    if (functions->C_InitToken(*freeSlot, bytes(soPin), soPin.size(), bytes(tokenLabel)) != CKR_OK) {
        _error = QStringLiteral("C_InitToken failed");
        return false;
    }
    CK_SESSION_HANDLE session = 0;
    // A read-write session lets the SO log in and set the user PIN; the session is logged out and
    // closed whether or not that worked.
    if (functions->C_OpenSession(*freeSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) {
        _error = QStringLiteral("C_OpenSession failed");
        return false;
    }
    const bool done = functions->C_Login(session, CKU_SO, bytes(soPin), soPin.size()) == CKR_OK
        && functions->C_InitPIN(session, bytes(userPin), userPin.size()) == CKR_OK;
    functions->C_Logout(session);
    functions->C_CloseSession(session);
    if (!done) {
        _error = QStringLiteral("setting the user PIN failed");
    }
    return done;
}

} // namespace TestUtils
