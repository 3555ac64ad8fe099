// A listing job's lifetime: a receiver may ask the job to go (its deleteLater()) from any of
// its slots, at once or from the event loop, and nothing touches the job afterwards.

#include "servertestcase.h"

#include "webdav/lscoljob.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

using namespace TWC;
using namespace NetworkFixture;

namespace {

// The signal in whose slot the receiver asks the job to go.
enum class AskedFrom {
    FirstEntry,
    Subfolders,
    Result,
    Refusal,
    NetworkError,
};

const QStringList folders { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
    QStringLiteral("five") };

} // namespace

Q_DECLARE_METATYPE(AskedFrom)

class TestLsColJob : public ServerTestCase
{
    Q_OBJECT

private slots:
    void receiverAsksTheJobToGo_data()
    {
        QTest::addColumn<AskedFrom>("askedFrom");
        // From the event loop (planned in the slot), or at once in the slot itself.
        QTest::addColumn<bool>("planned");
        QTest::newRow("first entry, planned") << AskedFrom::FirstEntry << true;
        QTest::newRow("first entry, at once") << AskedFrom::FirstEntry << false;
        QTest::newRow("subfolders, planned") << AskedFrom::Subfolders << true;
        QTest::newRow("result, planned") << AskedFrom::Result << true;
        QTest::newRow("refused listing, planned") << AskedFrom::Refusal << true;
        QTest::newRow("error answer, planned") << AskedFrom::NetworkError << true;
    }

    void receiverAsksTheJobToGo()
    {
        QFETCH(AskedFrom, askedFrom);
        QFETCH(bool, planned);

        // A folder with five subfolders, as a user's root may be.
        const QString folder = QStringLiteral("R");
        QVERIFY(_server->makeDir({}, folder));
        for (const auto &sub : folders) {
            QVERIFY(_server->makeDir({}, folder + QLatin1Char('/') + sub));
        }
        const QString folderPath = _account->davPathRoot() + QLatin1Char('/') + folder;
        if (askedFrom == AskedFrom::Refusal) {
            // The folder's entry, then the body breaks off: the listing is refused at its end.
            const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
                + folderPath.toUtf8() + "/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
                + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response><d:response>";
            injectAnswer("PROPFIND", folderPath, 207, body);
        }

        auto *job = new LsColJob(_account, askedFrom == AskedFrom::NetworkError ? QStringLiteral("missing") : folder);
        job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        const QPointer<LsColJob> guard(job);

        // The receiver's slots go with this test, also if the job outlived it.
        QObject receiver;
        int asked = 0;
        const auto askToGo = [&](AskedFrom signal) {
            if (signal != askedFrom || asked > 0) {
                return;
            }
            ++asked;
            if (!planned) {
                guard->deleteLater();
                return;
            }
            QTimer::singleShot(0, &receiver, [guard] {
                if (guard) {
                    guard->deleteLater();
                }
            });
        };
        QStringList names;
        bool listed = false;
        bool failed = false;
        connect(job, &LsColJob::directoryListingIterated, &receiver, [&](const QString &name) {
            names << name;
            askToGo(AskedFrom::FirstEntry);
        });
        connect(job, &LsColJob::directoryListingSubfolders, &receiver, [&] { askToGo(AskedFrom::Subfolders); });
        connect(job, &LsColJob::finishedWithoutError, &receiver, [&] {
            listed = true;
            askToGo(AskedFrom::Result);
        });
        connect(job, &LsColJob::finishedWithError, &receiver, [&] {
            failed = true;
            askToGo(AskedFrom::Refusal);
        });
        connect(job, &AbstractNetworkJob::networkError, &receiver, [&] { askToGo(AskedFrom::NetworkError); });

        job->start();
        QVERIFY(waitForDeletion(job));
        QCOMPARE(asked, 1);

        // What the job told before it went came in the listing's order: the folder first,
        // then its entries, each once.
        QSet<QString> entries;
        for (const auto &sub : folders) {
            entries.insert(folderPath + QLatin1Char('/') + sub);
        }
        if (askedFrom != AskedFrom::NetworkError) {
            QVERIFY(!names.isEmpty());
            QCOMPARE(names.first(), folderPath);
            const QSet<QString> told(names.cbegin() + 1, names.cend());
            QCOMPARE(told.size(), names.size() - 1);
            QVERIFY(entries.contains(told));
        }
        switch (askedFrom) {
        case AskedFrom::FirstEntry:
            break;
        case AskedFrom::Subfolders:
        case AskedFrom::Result:
            // Asked to go while it told its result, the job still told the whole of it.
            QCOMPARE(names.size(), folders.size() + 1);
            QVERIFY(listed);
            QVERIFY(!failed);
            break;
        case AskedFrom::Refusal:
            QCOMPARE(names, QStringList { folderPath });
            QVERIFY(failed);
            QVERIFY(!listed);
            break;
        case AskedFrom::NetworkError:
            QVERIFY(names.isEmpty());
            QVERIFY(failed);
            QVERIFY(!listed);
            break;
        }
    }
};

QTEST_GUILESS_MAIN(TestLsColJob)
#include "test_lscoljob.moc"
