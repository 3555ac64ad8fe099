// The real input of desktop tests: keys and pointer moves that reach a window through the X
// server and its window manager, as a user's do.

#include "desktopinput.h"
#include "desktopsession.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

class TestDesktopInput : public QObject
{
    Q_OBJECT

private slots:
    void testKeysAndPointer()
    {
        if (!TestUtils::runOnDesktop("testKeysAndPointer", { .windowManager = true })) {
            return;
        }
        QVERIFY(TestUtils::DesktopInput::available());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        auto *button = new QPushButton(QStringLiteral("Button"), &window);
        layout->addWidget(field);
        layout->addWidget(button);
        window.resize(300, 120);
        window.show();
        window.activateWindow();
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(&window));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());

        TestUtils::DesktopInput::typeText(QStringLiteral("http://127.0.0.1:8080/a_b"));
        QCOMPARE(field->text(), QStringLiteral("http://127.0.0.1:8080/a_b"));
        TestUtils::DesktopInput::pressKeys(QStringLiteral("ctrl+a"));
        TestUtils::DesktopInput::pressKeys(QStringLiteral("BackSpace"));
        QCOMPARE(field->text(), QString());

        TestUtils::DesktopInput::moveMouseTo(button, button->rect().center());
        QTRY_VERIFY(button->underMouse());
        TestUtils::DesktopInput::moveMouseTo(&window, QPoint(window.width() + 50, window.height() + 50));
        QTRY_VERIFY(!button->underMouse());

        QSignalSpy clicked(button, &QPushButton::clicked);
        TestUtils::DesktopInput::clickAt(button, button->rect().center());
        QTRY_COMPARE(clicked.count(), 1);
    }

    // A window shown while the window manager is busy is not ready until the manager has
    // mapped, placed and activated it; from then on, keys typed reach its field.
    void testReadyAfterTheWindowManager()
    {
        if (!TestUtils::runOnDesktop("testReadyAfterTheWindowManager", { .windowManager = true })) {
            return;
        }
        QLineEdit field;
        field.resize(300, 40);
        {
            TestUtils::WindowManagerStopped busy;
            QVERIFY(busy.isValid());
            field.show();
            field.activateWindow();
            QVERIFY(!TestUtils::DesktopInput::waitUntilReady(&field, 300));
            QVERIFY(!field.isActiveWindow());
        }
        QVERIFY(TestUtils::DesktopInput::waitUntilReady(&field));
        QVERIFY(field.hasFocus());
        TestUtils::DesktopInput::typeText(QStringLiteral("ok"));
        QCOMPARE(field.text(), QStringLiteral("ok"));

        // Hidden, it is not ready at all.
        field.hide();
        QVERIFY(!TestUtils::DesktopInput::waitUntilReady(&field, 100));
    }
};

QTEST_MAIN(TestDesktopInput)

#include "test_desktopinput.moc"
