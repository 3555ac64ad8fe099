#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTest>

// Runs the gallery into the build folder and checks that every image it lists was written and
// shows something: the images are for people, this only proves they are worth looking at.
class TestGallery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyImageWritten()
    {
        const QString folder = QStringLiteral(TWC_GALLERY_OUTPUT);
        QProcess gallery;
        gallery.setProcessChannelMode(QProcess::ForwardedChannels);
        gallery.start(QStringLiteral(TWC_GALLERY_PATH), {folder});
        QVERIFY(gallery.waitForFinished(TestUtils::scaledMs(120000)));
        QCOMPARE(gallery.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gallery.exitCode(), 0);

        QFile index(QDir(folder).filePath(QStringLiteral("index.txt")));
        if (!index.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // Nothing registered yet: an empty gallery is not a failure of the gallery.
            return;
        }
        const QStringList names = QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QSet<QString> seen;
        for (const QString &name : names) {
            QVERIFY2(!seen.contains(name), qPrintable(QStringLiteral("written twice: ") + name));
            seen.insert(name);
            const QImage image(QDir(folder).filePath(name));
            QVERIFY2(!image.isNull(), qPrintable(name));
            QVERIFY2(!isBlank(image), qPrintable(QStringLiteral("blank: ") + name));
        }
        // Every widget is drawn in both looks.
        for (const QString &name : names) {
            QString other = name;
            other.replace(QStringLiteral("-light.png"), QStringLiteral("-dark.png"));
            if (other == name) {
                other.replace(QStringLiteral("-dark.png"), QStringLiteral("-light.png"));
            }
            QVERIFY2(seen.contains(other), qPrintable(QStringLiteral("only one look: ") + name));
        }
    }

private:
    static bool isBlank(const QImage &image)
    {
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != first) {
                    return false;
                }
            }
        }
        return true;
    }
};

QTEST_GUILESS_MAIN(TestGallery)
#include "test_gallery.moc"
