#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QQuickItem;

class QQmlEngine;
class QQuickWindow;
class QWidget;

namespace TestUtils {

// Loads QML documents for a test and collects every QML warning while it lives: the engine's
// warnings and any line logged in the "qml" and "js" categories (console output, binding and
// type errors). A test verifies the list is empty with TWC_VERIFY_NO_QML_WARNINGS, so that a
// document that only warns still fails. Screenshots of the windows go to <build>/screenshots/.
class QmlTestLoader : public QObject
{
    Q_OBJECT

public:
    explicit QmlTestLoader(QQmlEngine *engine);
    ~QmlTestLoader() override;

    // The object the document makes, or null when it has errors (which become warnings).
    QObject *create(const QUrl &url, const QVariantMap &initialProperties = {});
    // The same for a document given as text; `name` is its file name in messages.
    QObject *createFromText(const QByteArray &qml, const QString &name = QStringLiteral("test.qml"));
    // The error of a document that is expected to fail, or empty when it loaded.
    QString errorOf(const QByteArray &qml, const QString &name = QStringLiteral("test.qml"));

    [[nodiscard]] QStringList warnings() const;
    void clearWarnings();

    // Renders the window into "<build>/screenshots/<name>.png"; the file's path, or empty on
    // failure.
    static QString screenshot(QQuickWindow *window, const QString &name);
    // The same for a widget window, rendered as it is laid out now.
    static QString screenshot(QWidget *widget, const QString &name);
    static QString screenshotFolder();

private:
    void addWarning(const QString &text);
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QQmlEngine *_engine;
    mutable QMutex _mutex;
    QStringList _warnings;
    QtMessageHandler _previousHandler = nullptr;
};

// The first item below `root` with the object name, searched through the item tree (delegates
// and popups have a parent item, not a parent object).
QQuickItem *findItem(QQuickItem *root, const QString &name);

} // namespace TestUtils

#define TWC_VERIFY_NO_QML_WARNINGS(loader) \
    QVERIFY2((loader).warnings().isEmpty(), qPrintable((loader).warnings().join(QLatin1Char('\n'))))
