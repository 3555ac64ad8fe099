// The account page's folder list model against the loopback server: the folder rows' roles,
// the sub-folder rows listed lazily with their check states from the journal's lists, the
// check-box logic, loading and error rows, undecided big folders and encrypted sub-folders
// listed under mangled names.

#include "folderlistfixture.h"

#include "config/theme.h"
#include "utility.h"

#include <QFile>
#include <QIcon>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace TWC;
using Role = FolderStatusModel::FolderRole;

namespace {

struct CheckRow
{
    QStringList blackList {}; // before listing
    QString toggle {}; // "A" or "A/B": the row whose state is set; empty: none
    Qt::CheckState state = Qt::Checked;
    QMap<QString, Qt::CheckState> expected {}; // row path -> state ("" is the folder row)
};

} // namespace

Q_DECLARE_METATYPE(CheckRow)

class TestFolderStatusModel : public QObject, FolderListFixture::FolderListTest
{
    Q_OBJECT

    // Expands "A/B": lists every level on the way.
    bool expand(const QString &path)
    {
        QString walked;
        for (const auto &part : path.split(QLatin1Char('/'))) {
            walked = walked.isEmpty() ? part : walked + QLatin1Char('/') + part;
            const auto idx = row(walked);
            if (!idx.isValid()) {
                return false;
            }
            if (_model->canFetchMore(idx)) {
                _model->fetchMore(idx);
            }
            if (!listed(idx)) {
                return false;
            }
        }
        return true;
    }

    QStringList childNames(const QModelIndex &parent)
    {
        QStringList names;
        for (int i = 0; i < _model->rowCount(parent); ++i) {
            names << _model->index(i, 0, parent).data().toString();
        }
        return names;
    }

private slots:
    void init()
    {
        QVERIFY(startAccount());
        auto &server = *_fx->server;
        const auto user = server.user();
        QVERIFY(server.makeDir(user, QStringLiteral("Docs")));
        for (const auto &dir : { "Docs/A", "Docs/A/B", "Docs/A/C", "Docs/Photo", "Docs/Photos", "Docs/Photos/2020", "Docs/Z" }) {
            QVERIFY(server.makeDir(user, QLatin1String(dir)));
        }
        QVERIFY(server.putFile(user, QStringLiteral("Docs/A/B/b.bin"), QByteArray(3000, 'b')));
        QVERIFY(server.putFile(user, QStringLiteral("Docs/Photos/p.bin"), QByteArray(5000, 'p')));
        _folder = _fx->addFolder(QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
    }

    void cleanup() { endAccount(); }

    // Every reset lists the first level of every folder at once, with sizes and names from the
    // server; a folder without sub-folders loses its expand arrow once listed.
    void firstLevelListedAtReset()
    {
        makeModel({ .tester = true });
        QCOMPARE(_model->rowCount(), 2); // folder and add-folder rows
        QCOMPARE(_model->itemKind(_model->index(1, 0)), FolderStatusModel::ItemKind::AddFolderItem);
        QVERIFY(listed(folderRow()));
        QCOMPARE(childNames(folderRow()),
            (QStringList { QStringLiteral("A (%1)").arg(Utility::octetsToString(3000)),
                QStringLiteral("Photo (%1)").arg(Utility::octetsToString(0)),
                QStringLiteral("Photos (%1)").arg(Utility::octetsToString(5000)),
                QStringLiteral("Z (%1)").arg(Utility::octetsToString(0)) }));
        const auto a = row(QStringLiteral("A"));
        QCOMPARE(a.data(Role::LocalPathRole).toString(), _folder->path() + QStringLiteral("A/"));
        QVERIFY(!a.data(FolderStatusModel::FileIdRole).toByteArray().isEmpty());
        QCOMPARE(a.data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>A (%1)</qt>").arg(Utility::octetsToString(3000)));
        QCOMPARE(a.data(Qt::ForegroundRole), QVariant());
        QVERIFY(_model->hasChildren(a));

        const auto z = row(QStringLiteral("Z"));
        QVERIFY(expand(QStringLiteral("Z")));
        QVERIFY(!_model->hasChildren(z));
        QVERIFY(!_model->canFetchMore(z));

        // A reset drops the listed rows and lists the first level again.
        QSignalSpy reset(_model, &QAbstractItemModel::modelReset);
        _model->resetFolders();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(_model->rowCount(folderRow()), 0);
        QVERIFY(listed(folderRow()));
        QCOMPARE(_model->rowCount(folderRow()), 4);
    }

    void checkStates_data()
    {
        QTest::addColumn<CheckRow>("c");
        QTest::newRow("deep entry makes the parent partial") << CheckRow {
            .blackList = { QStringLiteral("A/B/") },
            .expected = { { "A", Qt::PartiallyChecked }, { "A/B", Qt::Unchecked }, { "A/C", Qt::Checked }, { "Z", Qt::Checked } }
        };
        QTest::newRow("root entry unchecks everything") << CheckRow {
            .blackList = { QStringLiteral("/") },
            .expected = { { "A", Qt::Unchecked }, { "A/B", Qt::Unchecked }, { "Photos", Qt::Unchecked } }
        };
        QTest::newRow("sibling with a shared prefix stays checked") << CheckRow {
            .blackList = { QStringLiteral("Photos/2020/") },
            .expected = { { "Photo", Qt::Checked }, { "Photos", Qt::PartiallyChecked } }
        };
        QTest::newRow("last child checked checks the parents") << CheckRow {
            .blackList = { QStringLiteral("A/B/") }, .toggle = QStringLiteral("A/B"), .state = Qt::Checked,
            .expected = { { "", Qt::Checked }, { "A", Qt::Checked }, { "A/B", Qt::Checked } }
        };
        QTest::newRow("unchecking under a checked parent") << CheckRow {
            .toggle = QStringLiteral("A"), .state = Qt::Unchecked,
            .expected = { { "", Qt::PartiallyChecked }, { "A", Qt::Unchecked }, { "A/B", Qt::Unchecked }, { "A/C", Qt::Unchecked } }
        };
        QTest::newRow("checking an unchecked folder checks its children") << CheckRow {
            .blackList = { QStringLiteral("A/") }, .toggle = QStringLiteral("A"), .state = Qt::Checked,
            .expected = { { "A", Qt::Checked }, { "A/B", Qt::Checked }, { "A/C", Qt::Checked } }
        };
    }

    // The journal's black list decides the first states; a change runs down through the loaded
    // children and up through the parents.
    void checkStates()
    {
        QFETCH(CheckRow, c);
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, c.blackList));
        makeModel({ .tester = true });
        QVERIFY(listed(folderRow()));
        QVERIFY(expand(QStringLiteral("A")));
        QVERIFY(expand(QStringLiteral("Photos")));
        QSignalSpy dirty(_model, &FolderStatusModel::dirtyChanged);
        if (!c.toggle.isEmpty()) {
            QVERIFY(_model->setData(row(c.toggle), c.state, Qt::CheckStateRole));
            QVERIFY(_model->isDirty());
            QVERIFY(!dirty.isEmpty());
        }
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
            const auto idx = row(it.key());
            QVERIFY2(idx.isValid(), qPrintable(it.key()));
            const auto *node = _model->nodeForIndex(idx);
            QCOMPARE(node->_checkState, it.value());
            if (!it.key().isEmpty()) {
                QCOMPARE(idx.data(Qt::CheckStateRole).toInt(), int(it.value()));
            }
        }
    }

    // A listing that takes more than a second shows the loading row until it arrives; one that
    // fails shows its error and is not asked again; a 404 shows no children and no error.
    void loadingAndErrorRows()
    {
        auto &server = *_fx->server;
        QVERIFY(server.injectListingFault(server.user(), QStringLiteral("Docs/A"), TestUtils::TestServer::ListingFault::Delay, 1, 2500));
        QVERIFY(server.injectListingFault(server.user(), QStringLiteral("Docs/Photos"), TestUtils::TestServer::ListingFault::Forbidden));
        QVERIFY(server.injectListingFault(server.user(), QStringLiteral("Docs/Z"), TestUtils::TestServer::ListingFault::NotFound));
        makeModel();
        QVERIFY(listed(folderRow()));
        const auto a = row(QStringLiteral("A"));
        QSignalSpy inserted(_model, &QAbstractItemModel::rowsInserted);
        QElapsedTimer sinceFetch;
        sinceFetch.start();
        _model->fetchMore(a);
        QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(a), 1, 5000);
        // The loading row comes with a check of the one-second timers, which show it for every
        // listing older than 800 ms; never right away.
        QVERIFY(sinceFetch.elapsed() >= 800);
        QCOMPARE(_model->itemKind(_model->index(0, 0, a)), FolderStatusModel::ItemKind::LoadingItem);
        QCOMPARE(_model->index(0, 0, a).data().toString(), QStringLiteral("Fetching folder list from server …"));
        QVERIFY(listed(a));
        QCOMPARE(childNames(a), (QStringList { QStringLiteral("B (%1)").arg(Utility::octetsToString(3000)), QStringLiteral("C (%1)").arg(Utility::octetsToString(0)) }));

        const auto photos = row(QStringLiteral("Photos"));
        _model->fetchMore(photos);
        QVERIFY(listed(photos));
        QCOMPARE(_model->rowCount(photos), 1);
        const auto error = _model->index(0, 0, photos);
        QCOMPARE(_model->itemKind(error), FolderStatusModel::ItemKind::LoadingItem);
        QVERIFY(error.data().toString().startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")));
        QVERIFY(error.data().toString().size() > 60);
        QVERIFY(!_model->canFetchMore(photos));

        const auto z = row(QStringLiteral("Z"));
        _model->fetchMore(z);
        QVERIFY(listed(z));
        QCOMPARE(_model->rowCount(z), 0);
        QVERIFY(!_model->hasChildren(z));
    }

    // An undecided folder below the listed level asks for its branch to open and stays on the
    // list; one that matches no listed sub-folder leaves the list; a matching one shows red.
    void undecidedEntries()
    {
        QVERIFY(_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList,
            { QStringLiteral("A/B/"), QStringLiteral("Gone/"), QStringLiteral("Z/") }));
        _page = std::make_unique<QWidget>();
        _model = new FolderStatusModel;
        _tester = std::make_unique<QAbstractItemModelTester>(_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy expandAsked(_model, &FolderStatusModel::suggestExpand);
        _model->setAccountState(_fx->state);
        _model->setParent(_page.get());
        QVERIFY(listed(folderRow()));
        QCOMPARE(expandAsked.count(), 1);
        QCOMPARE(expandAsked.at(0).at(0).value<QModelIndex>(), row(QStringLiteral("A")));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncPendingBigFolderList), (QStringList { QStringLiteral("A/B/"), QStringLiteral("Z/") }));
        QCOMPARE(row(QStringLiteral("Z")).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(expand(QStringLiteral("A")));
        QVERIFY(_model->nodeForIndex(row(QStringLiteral("A/B")))->_undecided);
        // Listing an undecided folder's own children keeps its entry.
        QVERIFY(expand(QStringLiteral("A/B")));
        QVERIFY(expand(QStringLiteral("Z")));
        QCOMPARE(list(SyncJournalDb::SelectiveSyncPendingBigFolderList), (QStringList { QStringLiteral("A/B/"), QStringLiteral("Z/") }));
    }

    // An encrypted sub-folder listed under its mangled name shows the plain name of its journal
    // record and lists its own children under the mangled path; once unchecked it stays
    // unchecked across apply and reset, and a second apply does not bring it back.
    void encryptedMangledSubFolder()
    {
        auto &server = *_fx->server;
        const auto mangled = QStringLiteral("8f2a41c07d");
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs/") + mangled));
        QVERIFY(server.makeDir(server.user(), QStringLiteral("Docs/") + mangled + QStringLiteral("/e71c")));
        QVERIFY(server.setProperties(server.user(), QStringLiteral("Docs/") + mangled,
            QJsonObject { { QStringLiteral("vy:is-encrypted"), QStringLiteral("1") } }));
        SyncJournalFileRecord rec;
        rec._path = "Secret";
        rec._type = ItemTypeDirectory;
        rec._e2eMangledName = mangled.toUtf8();
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        rec._etag = "e1";
        rec._fileId = "f1";
        QVERIFY(_folder->journalDb().setFileRecord(rec));

        makeModel({ .tester = true });
        QVERIFY(listed(folderRow()));
        const auto secret = row(QStringLiteral("Secret"));
        QVERIFY(secret.isValid());
        const auto *node = _model->nodeForIndex(secret);
        QCOMPARE(node->_path, QStringLiteral("Secret/"));
        QCOMPARE(node->_mangledPath, mangled + QLatin1Char('/'));
        QVERIFY(node->_encrypted);
        QVERIFY(expand(QStringLiteral("Secret")));
        QCOMPARE(childNames(secret), QStringList { QStringLiteral("e71c (%1)").arg(Utility::octetsToString(0)) });

        QVERIFY(_model->setData(secret, Qt::Unchecked, Qt::CheckStateRole));
        _model->slotApplySelectiveSync();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Secret/") });
        QVERIFY(listed(folderRow()));
        QCOMPARE(_model->nodeForIndex(row(QStringLiteral("Secret")))->_checkState, Qt::Unchecked);
        _model->slotApplySelectiveSync();
        QCOMPARE(list(SyncJournalDb::SelectiveSyncBlackList), QStringList { QStringLiteral("Secret/") });
        QCOMPARE(list(SyncJournalDb::SelectiveSyncWhiteList).join(QLatin1Char(',')), QString());
    }

    // The folder row's texts and icons, and the four lines of a folder that holds two journals.
    void folderRowRoles()
    {
        makeModel({ .tester = true });
        const auto idx = folderRow();
        QCOMPARE(idx.data(Role::AliasRole).toString(), QStringLiteral("Docs"));
        QCOMPARE(idx.data(Role::TitleRole).toString(), QStringLiteral("Docs"));
        QCOMPARE(idx.data(Role::RemotePathRole).toString(), QStringLiteral("/Docs"));
        QCOMPARE(idx.data(Role::SyncTextRole).toString(), QStringLiteral("Synchronizing files in local folder"));
        QCOMPARE(idx.data(Role::ConnectedRole).toBool(), true);
        QCOMPARE(idx.data(Role::ErrorMessagesRole).toStringList(), QStringList());
        QCOMPARE(idx.data(Qt::DisplayRole), QVariant());
        QCOMPARE(_model->flags(idx), Qt::ItemIsEnabled);

        FolderFixture::setSyncResult(_folder, SyncResult::Success, true);
        QCOMPARE(idx.data(Role::ConflictMessagesRole).toStringList(),
            QStringList { QStringLiteral("There are unresolved conflicts. Click for details.") });
        QCOMPARE(idx.data(Qt::ToolTipRole).toString(),
            Theme::instance()->statusHeaderText(SyncResult::Success) + QLatin1Char('\n') + _folder->path());

        // A second journal in the folder: the registry's four lines follow the run's errors.
        QFile other(_folder->path() + QStringLiteral(".sync_0123456789ab.db"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QFile own(_folder->path() + QStringLiteral(".sync_ba9876543210.db"));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.close();
        const auto errors = idx.data(Role::ErrorMessagesRole).toStringList();
        QCOMPARE(errors.size(), 4);
        QCOMPARE(errors.at(0), QStringLiteral("The folder %1 is linked to multiple accounts.").arg(_folder->path()));
        QVERIFY(errors.at(3).contains(_folder->path()));
        QCOMPARE(_fx->folderMan->checkSingleAccountPath(_folder->path()).error(), errors.join(QLatin1Char('\n')));

        _fx->disconnect();
        QCOMPARE(idx.data(Qt::ToolTipRole).toString(), QStringLiteral("Signed out\n") + _folder->path());
        QCOMPARE(idx.data(Role::ConnectedRole).toBool(), false);
        QCOMPARE(_model->index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("You need to be connected to add a folder"));
        QVERIFY(!(_model->flags(_model->index(1, 0)) & Qt::ItemIsEnabled));
    }

    // An account without folders shows the add-folder row alone, its tool tip after the connection.
    void addFolderRowAlone()
    {
        _fx->folderMan->removeFolder(_folder);
        _folder = nullptr;
        makeModel({ .tester = true });
        QCOMPARE(_model->rowCount(), 1);
        const auto add = _model->index(0, 0);
        QCOMPARE(add.data(Role::AddFolderRole).toBool(), true);
        QCOMPARE(add.data(Qt::ToolTipRole).toString(), QStringLiteral("Click this button to add a folder to synchronize."));
        QCOMPARE(_model->flags(add), Qt::ItemNeverHasChildren | Qt::ItemIsEnabled);
        QVERIFY(!_model->hasChildren(add));
    }
};

QTEST_MAIN(TestFolderStatusModel)
#include "test_folderstatusmodel.moc"
