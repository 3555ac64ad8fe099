/*
 * Checks DirectEditor as a plain record: the constructor stores an id, a name and an optional
 * QObject parent, and the two MIME lists keep their entries as they were added. hasMimetype and
 * hasOptionalMimetype each match a QMimeType against their own list only. The matching cases are
 * data-driven: each row of testMimeTypeMatching_data is fed to testMimeTypeMatching. That function
 * first resolves the file type through QMimeDatabase, so an alias reaches the editor already
 * replaced by its canonical name.
 */
#include "account/directeditor.h"

#include <QMimeDatabase>
#include <QTest>

using namespace TWC;

class TestDirectEditor : public QObject
{
    Q_OBJECT

private slots:
    void testFields()
    {
        // Built without a parent, so the editor lives on the stack and the test alone owns it.
        DirectEditor editor(QStringLiteral("text"), QStringLiteral("Text editor"));
        QCOMPARE(editor.id(), QStringLiteral("text"));
        QCOMPARE(editor.name(), QStringLiteral("Text editor"));
        QVERIFY(editor.parent() == nullptr);
        QVERIFY(editor.mimeTypes().isEmpty());
        QVERIFY(editor.optionalMimeTypes().isEmpty());

        editor.addMimetype("text/markdown");
        editor.addMimetype("text/plain");
        // A repeated type is added on purpose: the expected list below shows that nothing is
        // de-duplicated.
        editor.addMimetype("text/markdown");
        editor.addOptionalMimetype("application/json");
        // Kept in the order added, repeats included, and the two lists apart.
        QCOMPARE(editor.mimeTypes(), (QList<QByteArray> { "text/markdown", "text/plain", "text/markdown" }));
        QCOMPARE(editor.optionalMimeTypes(), QList<QByteArray> { "application/json" });

        // owner becomes the QObject parent of the heap editor and deletes it as its child when the
        // scope ends, so no delete is written.
        QObject owner;
        auto *owned = new DirectEditor(QStringLiteral("o"), QStringLiteral("O"), &owner);
        QCOMPARE(owned->parent(), &owner);
    }

    // Matching is by the file type's canonical name, byte for byte.
    void testMimeTypeMatching_data()
    {
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<bool>("matches");

        QTest::newRow("same name") << QByteArray("text/markdown") << QStringLiteral("text/markdown") << true;
        QTest::newRow("other type") << QByteArray("text/markdown") << QStringLiteral("text/csv") << false;
        QTest::newRow("parent type listed") << QByteArray("text/plain") << QStringLiteral("text/markdown") << false;
        QTest::newRow("child type listed") << QByteArray("text/markdown") << QStringLiteral("text/plain") << false;
        // The database answers an alias with the canonical type, whose name is not listed.
        QTest::newRow("alias listed") << QByteArray("text/x-markdown") << QStringLiteral("text/x-markdown") << false;
        QTest::newRow("canonical listed, alias asked") << QByteArray("text/markdown") << QStringLiteral("text/x-markdown")
                                                       << true;
        QTest::newRow("letter case") << QByteArray("Text/Markdown") << QStringLiteral("text/markdown") << false;
        QTest::newRow("prefix only") << QByteArray("text/mark") << QStringLiteral("text/markdown") << false;
        QTest::newRow("trailing blank") << QByteArray("text/markdown ") << QStringLiteral("text/markdown") << false;
    }

    void testMimeTypeMatching()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QString, fileType);
        QFETCH(bool, matches);
        // An unknown name gives an invalid QMimeType; the check ends the row there and names the
        // type, rather than matching against an invalid one.
        const QMimeType type = QMimeDatabase().mimeTypeForName(fileType);
        QVERIFY2(type.isValid(), qPrintable(fileType));

        DirectEditor main(QStringLiteral("m"), QStringLiteral("M"));
        // application/pdf is listed first, so a match must come from searching the whole list and
        // not only its first entry.
        main.addMimetype("application/pdf");
        main.addMimetype(listed);
        QCOMPARE(main.hasMimetype(type), matches);
        // Each list is asked separately: a type held in one list must never be reported by the
        // other's lookup.
        QVERIFY(!main.hasOptionalMimetype(type));

        DirectEditor optional(QStringLiteral("o"), QStringLiteral("O"));
        optional.addOptionalMimetype(listed);
        QCOMPARE(optional.hasOptionalMimetype(type), matches);
        QVERIFY(!optional.hasMimetype(type));
    }
};

// Runs with a QCoreApplication, since nothing here needs a GUI; the .moc include compiles the
// meta-object code of the class declared in this .cpp.
QTEST_GUILESS_MAIN(TestDirectEditor)
#include "test_directeditor.moc"
