/*
 * Checks the icon provider against real entries in a temporary directory. A folder must get one 64
 * x 64 image whose opaque pixels all carry the theme's icon colour in light and dark mode. A file
 * without an extension must get the brand's file artwork, and a file with an extension must get
 * what the platform's QFileIconProvider gives. initTestCase runs first and creates the entries the
 * other slots look up.
 */
#include "colorscheme.h"
#include "theme/ostrivatheme.h"
#include "theme/wynfileiconprovider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TWC;

class TestWynFileIconProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The subdirectory makes QFileInfo report a directory, which is the case the folder test
        // expects to draw as a folder.
        QVERIFY(QDir(_dir.path()).mkdir(QStringLiteral("Photos")));
        for (const char *name : { "README", "notes.txt" }) {
            QFile file(_dir.filePath(QLatin1String(name)));
            // Opening for writing creates an empty file, and the QFile closes it when it leaves
            // scope at the end of each iteration.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    // A folder: the brand's folder drawn at 64 x 64 in the theme's icon colour, in both modes.
    void folder_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void folder()
    {
        QFETCH(bool, dark);
        QVERIFY(GuiTest::useDarkMode(dark));
        const QIcon icon = WynFileIconProvider().icon(QFileInfo(_dir.filePath(QStringLiteral("Photos"))));
        QCOMPARE(icon.availableSizes(), QList<QSize>{ QSize(64, 64) });
        const QImage image = icon.pixmap(64, 64).toImage();
        const QColor tint(OstrivaTheme().iconDarkColor());
        QCOMPARE(tint, dark ? QColor(0x5F, 0xA8, 0xE0) : QColor(0x00, 0x3D, 0x8F));
        // Every drawn pixel has the tint; the shape is the artwork's.
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    QCOMPARE(pixel, tint);
                    ++drawn;
                }
            }
        }
        // At least a third of the 4096 pixels must be opaque, which is 1365 by integer division. A
        // blank or nearly blank image therefore cannot pass the loop above.
        QVERIFY(drawn > 64 * 64 / 3);
        QCOMPARE(image.pixelColor(32, 40), tint);
    }

    void files()
    {
        const WynFileIconProvider provider;
        const QIcon readme = provider.icon(QFileInfo(_dir.filePath(QStringLiteral("README"))));
        const QIcon brandFile(QStringLiteral(":/client/theme/wyn/wyn-file.svg"));
        QCOMPARE(readme.pixmap(32, 32).toImage(), brandFile.pixmap(32, 32).toImage());

        const QFileInfo notes(_dir.filePath(QStringLiteral("notes.txt")));
        const QIcon platform = provider.icon(notes);
        QCOMPARE(platform.pixmap(32, 32).toImage(), QFileIconProvider().icon(notes).pixmap(32, 32).toImage());
        // This makes sure the platform icon differs from the brand artwork, so the README
        // comparison above really tells the two cases apart.
        QVERIFY(platform.pixmap(32, 32).toImage() != brandFile.pixmap(32, 32).toImage());
    }

private:
    QTemporaryDir _dir;
};

QTEST_MAIN(TestWynFileIconProvider)
#include "test_wynfileiconprovider.moc"
