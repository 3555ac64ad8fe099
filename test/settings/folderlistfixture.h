#pragma once

// What the folder list tests share: a connected account of the loopback server whose folder
// runs only when a test lets it (its own runs would take the faults the tests inject), the list
// model hosted by a page as the account page hosts it, and the reads the tests make of it.

#include "folderfixture.h"
#include "waiting.h"

#include "folders/folder.h"
#include "settings/folderstatusmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

namespace FolderListFixture {

struct ModelOptions
{
    // The tester walks the whole tree and lists every row it meets: tests that time a listing
    // go without it.
    bool tester = false;
    // Progress reports reach only a visible page.
    bool shown = false;
};

// A base of the test classes beside QObject: init() calls startAccount, cleanup() endAccount.
class FolderListTest
{
protected:
    std::unique_ptr<FolderFixture::Fixture> _fx;
    TWC::Folder *_folder = nullptr;
    std::unique_ptr<QWidget> _page;
    TWC::FolderStatusModel *_model = nullptr;
    std::unique_ptr<QAbstractItemModelTester> _tester;

    [[nodiscard]] bool startAccount()
    {
        _fx = std::make_unique<FolderFixture::Fixture>();
        if (!_fx->isValid()) {
            return false;
        }
        _fx->connect();
        _fx->folderMan->setSyncEnabled(false);
        return true;
    }

    void endAccount()
    {
        _tester.reset();
        _page.reset();
        _model = nullptr;
        _folder = nullptr;
        _fx.reset();
    }

    // The page owns the model, as the account page does once it set the account.
    void makeModel(ModelOptions options = {})
    {
        _page = std::make_unique<QWidget>();
        _model = new TWC::FolderStatusModel;
        if (options.tester) {
            _tester = std::make_unique<QAbstractItemModelTester>(_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        }
        _model->setAccountState(_fx->state);
        _model->setParent(_page.get());
        if (options.shown) {
            _page->show();
        }
    }

    [[nodiscard]] QModelIndex folderRow() const { return _model->index(0, 0); }
    [[nodiscard]] QModelIndex row(const QString &path) const { return _model->indexForFolderPath(_folder, path); }

    // Waits until the row's listing came back (or failed).
    [[nodiscard]] bool listed(const QModelIndex &idx) const
    {
        return QTest::qWaitFor([&] {
            const auto *node = _model->nodeForIndex(idx);
            return node && (node->_listed || node->_listFailed);
        }, TestUtils::scaledMs(15000));
    }

    [[nodiscard]] QStringList list(TWC::SyncJournalDb::SelectiveSyncListType type) const
    {
        bool ok = false;
        auto entries = _folder->journalDb().getSelectiveSyncList(type, &ok);
        entries.sort();
        return ok ? entries : QStringList { QStringLiteral("<unreadable>") };
    }

    // Lets the registry run what is queued and waits until the folder came to rest.
    [[nodiscard]] bool runQueued(TWC::Folder *folder = nullptr)
    {
        if (!folder) {
            folder = _folder;
        }
        QSignalSpy finished(folder, &TWC::Folder::syncFinished);
        _fx->folderMan->setSyncEnabled(true);
        const bool rested = _fx->waitUntilRested(folder, finished);
        _fx->folderMan->setSyncEnabled(false);
        return rested && folder->syncResult().status() == TWC::SyncResult::Success;
    }
};

} // namespace FolderListFixture
