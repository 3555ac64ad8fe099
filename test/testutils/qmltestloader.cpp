/*
 * Collects QML problems for a test while a loader lives: the engine's warnings signal and a
 * process-wide message handler both feed one mutex-guarded list, and the create functions add
 * compile and creation errors to it. The constructor publishes the loader through a file-level
 * pointer and installs the handler, keeping the one it replaced; the destructor restores that
 * handler and clears the pointer. Only the latest constructed loader is reached by the handler,
 * and destroying any loader clears it. Screenshot helpers write PNG files into one folder, and
 * findItem walks the visual item tree.
 */
#include "qmltestloader.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <QMutexLocker>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace TestUtils {

namespace {
    // The loader that the static message handler forwards to; set by the constructor and cleared
    // by the destructor.
    QmlTestLoader *current = nullptr;
}

QmlTestLoader::QmlTestLoader(QQmlEngine *engine)
    : _engine(engine)
{
    // addWarning takes the mutex because logged lines reach it through the message handler from
    // whichever thread logs them.
    connect(engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
        for (const auto &warning : warnings) {
            addWarning(warning.toString());
        }
    });
    current = this;
    // The replaced handler is kept so that messageHandler can pass every line on to it and the
    // destructor can put it back.
    _previousHandler = qInstallMessageHandler(&QmlTestLoader::messageHandler);
}

QmlTestLoader::~QmlTestLoader()
{
    qInstallMessageHandler(_previousHandler);
    current = nullptr;
}

void QmlTestLoader::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    auto *loader = current;
    // A null category becomes empty so the comparison is defined; only "qml" and "js" lines count,
    // e.g. "x" logged under "js" is stored as "js: x".
    const QLatin1String category(context.category ? context.category : "");
    if (loader && (category == QLatin1String("qml") || category == QLatin1String("js"))) {
        loader->addWarning(category + QLatin1String(": ") + message);
    }
    // Every message, counted or not, goes on to the replaced handler; with no loader registered
    // the line is dropped, and a null previous handler is skipped.
    if (loader && loader->_previousHandler) {
        loader->_previousHandler(type, context, message);
    }
}

void QmlTestLoader::addWarning(const QString &text)
{
    QMutexLocker lock(&_mutex);
    _warnings.append(text);
}

// Returns a copy taken under the lock, so the caller can iterate while other threads keep
// appending.
QStringList QmlTestLoader::warnings() const
{
    QMutexLocker lock(&_mutex);
    return _warnings;
}

void QmlTestLoader::clearWarnings()
{
    QMutexLocker lock(&_mutex);
    _warnings.clear();
}

QObject *QmlTestLoader::create(const QUrl &url, const QVariantMap &initialProperties)
{
    QQmlComponent component(_engine, url);
    // On a compile error nothing is created and the error text becomes a warning, so
    // TWC_VERIFY_NO_QML_WARNINGS reports it.
    if (component.isError()) {
        addWarning(component.errorString());
        return nullptr;
    }
    // Creation can still fail after a clean compile; the reason for a null result is recorded as
    // well. The caller owns a returned object.
    auto *object = component.createWithInitialProperties(initialProperties);
    if (!object) {
        addWarning(component.errorString());
    }
    return object;
}

QObject *QmlTestLoader::createFromText(const QByteArray &qml, const QString &name)
{
    QQmlComponent component(_engine);
    // The qrc URL gives the text a file name in error messages and a base for relative references,
    // e.g. name "a.qml" yields "qrc:/test/a.qml".
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/") + name));
    if (component.isError()) {
        addWarning(component.errorString());
        return nullptr;
    }
    auto *object = component.create();
    if (!object) {
        addWarning(component.errorString());
    }
    return object;
}

QString QmlTestLoader::errorOf(const QByteArray &qml, const QString &name)
{
    QQmlComponent component(_engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/") + name));
    if (component.isError()) {
        return component.errorString();
    }
    // Unlike createFromText nothing is added to the warnings; the object is destroyed at once,
    // since only whether creation fails matters, and an empty result means the document loaded and
    // built.
    std::unique_ptr<QObject> object(component.create());
    return object ? QString() : component.errorString();
}

QString QmlTestLoader::screenshotFolder()
{
    // The folder is the TWC_SCREENSHOT_DIR string macro, fixed when this file is compiled.
    return QStringLiteral(TWC_SCREENSHOT_DIR);
}

QString QmlTestLoader::screenshot(QQuickWindow *window, const QString &name)
{
    // mkpath also succeeds when the folder exists already; a null window or a folder that cannot
    // be made yields an empty path.
    if (!window || !QDir().mkpath(screenshotFolder())) {
        return QString();
    }
    const QImage image = window->grabWindow();
    const QString path = QDir(screenshotFolder()).filePath(name + QStringLiteral(".png"));
    // Empty means either a failed grab (null image) or a failed write; e.g. name "main" gives
    // "<folder>/main.png".
    return !image.isNull() && image.save(path) ? path : QString();
}

QString QmlTestLoader::screenshot(QWidget *widget, const QString &name)
{
    if (!widget || !QDir().mkpath(screenshotFolder())) {
        return QString();
    }
    // Polishing first applies the style, so the grab shows the widget as it would be painted.
    widget->ensurePolished();
    const QPixmap image = widget->grab();
    const QString path = QDir(screenshotFolder()).filePath(name + QStringLiteral(".png"));
    return !image.isNull() && image.save(path) ? path : QString();
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    // Depth-first and pre-order: root is checked before its children, and the first match in child
    // order wins; a null root yields null.
    if (!root || root->objectName() == name) {
        return root;
    }
    const auto children = root->childItems();
    for (auto *child : children) {
        if (auto *found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace TestUtils

#include "moc_qmltestloader.cpp"
