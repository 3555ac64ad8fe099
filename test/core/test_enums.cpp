/*
 * Checks that enums registered with Qt's meta-object system keep their key names, numeric values
 * and metatype names, and that QDebug prints enum names. One loop walks a table of Expected rows.
 * For each row it finds the enum by name in its scope's static meta-object, then checks the
 * key-to-value mapping in both directions. Separate checks pin key counts and declaration order
 * where the table alone cannot.
 */
#include "encryptionstatusenums.h"
#include "pinstate.h"
#include "syncfileitemenums.h"
#include "tundroenums.h"

#include <QMetaEnum>
#include <QMetaType>
#include <QTest>

using namespace TWC;

namespace {
// scope is the meta-object the enum is declared in. metaTypeName is the fully qualified name
// QMetaType must resolve. values lists the key/value pairs to check.
struct Expected
{
    const QMetaObject *scope;
    const char *enumName;
    const char *metaTypeName;
    QList<QPair<const char *, int>> values;
};
}

class TestEnums : public QObject
{
    Q_OBJECT

private slots:
    void testNamesValuesAndMetaTypes()
    {
        // SyncInstructions lists EVAL_RENAME (2048) fifth, out of numeric order, which follows
        // declaration order; the check at key(4) relies on that.
        const QList<Expected> table = {
            { &TundroEnums::staticMetaObject, "ItemType", "TundroEnums::ItemType",
                { { "ItemTypeFile", 0 }, { "ItemTypeSoftLink", 1 }, { "ItemTypeDirectory", 2 }, { "ItemTypeSkip", 3 },
                    { "ItemTypeVirtualFile", 4 }, { "ItemTypeVirtualFileDownload", 5 },
                    { "ItemTypeVirtualFileDehydration", 6 }, { "ItemTypeVirtualDirectory", 7 } } },
            { &TundroEnums::staticMetaObject, "SyncInstructions", "TundroEnums::SyncInstructions",
                { { "TUNDRO_INSTRUCTION_NONE", 0 }, { "TUNDRO_INSTRUCTION_EVAL", 1 }, { "TUNDRO_INSTRUCTION_REMOVE", 2 },
                    { "TUNDRO_INSTRUCTION_RENAME", 4 }, { "TUNDRO_INSTRUCTION_EVAL_RENAME", 2048 },
                    { "TUNDRO_INSTRUCTION_NEW", 8 }, { "TUNDRO_INSTRUCTION_CONFLICT", 16 },
                    { "TUNDRO_INSTRUCTION_IGNORE", 32 }, { "TUNDRO_INSTRUCTION_SYNC", 64 },
                    { "TUNDRO_INSTRUCTION_STAT_ERROR", 128 }, { "TUNDRO_INSTRUCTION_ERROR", 256 },
                    { "TUNDRO_INSTRUCTION_TYPE_CHANGE", 512 }, { "TUNDRO_INSTRUCTION_UPDATE_METADATA", 1024 },
                    { "TUNDRO_INSTRUCTION_CASE_CLASH_CONFLICT", 4096 },
                    { "TUNDRO_INSTRUCTION_UPDATE_VFS_METADATA", 8192 },
                    { "TUNDRO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA", 16384 } } },
            { &TundroEnums::staticMetaObject, "tundro_status_codes_e", "TundroEnums::tundro_status_codes_e",
                { { "TUNDRO_STATUS_OK", 0 }, { "TUNDRO_STATUS_ERROR", 1024 }, { "TUNDRO_STATUS_UNSUCCESSFUL", 1025 },
                    { "TUNDRO_STATUS_OPEN_ERROR", 1039 }, { "TUNDRO_STATUS_ABORTED", 1040 },
                    { "TUNDRO_STATUS_READDIR_ERROR", 1038 }, { "TUNDRO_STATUS_FORBIDDEN", 1049 },
                    { "TUNDRO_STATUS_INDIVIDUAL_CANNOT_ENCODE", 1052 } } },
            { &TWC::staticMetaObject, "PinState", "TWC::PinState",
                { { "Inherited", 0 }, { "AlwaysLocal", 1 }, { "OnlineOnly", 2 }, { "Unspecified", 3 },
                    { "Excluded", 4 } } },
            { &TWC::staticMetaObject, "VfsItemAvailability", "TWC::VfsItemAvailability",
                { { "AlwaysLocal", 0 }, { "AllHydrated", 1 }, { "Mixed", 2 }, { "AllDehydrated", 3 },
                    { "OnlineOnly", 4 } } },
            { &SyncFileItemEnums::staticMetaObject, "LockStatus", "TWC::SyncFileItemEnums::LockStatus",
                { { "UnlockedItem", 0 }, { "LockedItem", 1 } } },
            { &SyncFileItemEnums::staticMetaObject, "LockOwnerType", "TWC::SyncFileItemEnums::LockOwnerType",
                { { "UserLock", 0 }, { "AppLock", 1 }, { "TokenLock", 2 } } },
            { &EncryptionStatusEnums::staticMetaObject, "ItemEncryptionStatus",
                "TWC::EncryptionStatusEnums::ItemEncryptionStatus",
                { { "NotEncrypted", 0 }, { "Encrypted", 1 }, { "EncryptedMigratedV1_2", 2 },
                    { "EncryptedMigratedV2_0", 3 } } },
            { &EncryptionStatusEnums::staticMetaObject, "JournalDbEncryptionStatus",
                "TWC::EncryptionStatusEnums::JournalDbEncryptionStatus",
                { { "NotEncrypted", 0 }, { "Encrypted", 1 }, { "EncryptedMigratedV1_2Invalid", 2 },
                    { "EncryptedMigratedV1_2", 3 }, { "EncryptedMigratedV2_0", 4 } } },
        };

        for (const auto &row : table) {
            // indexOfEnumerator returns -1 for an unregistered name. QVERIFY2 then fails with the
            // enum name and ends the slot before enumerator is called.
            const int index = row.scope->indexOfEnumerator(row.enumName);
            QVERIFY2(index >= 0, row.enumName);
            const QMetaEnum e = row.scope->enumerator(index);
            for (const auto &[name, value] : row.values) {
                QCOMPARE(e.keyToValue(name), value);
                // valueToKey returns the first key that has the value, so this also catches an
                // earlier key sharing a listed value.
                QCOMPARE(QByteArray(e.valueToKey(value)), QByteArray(name));
            }
            // fromName finds only registered types, so a missing registration or a changed
            // namespace fails here.
            QVERIFY2(QMetaType::fromName(row.metaTypeName).isValid(), row.metaTypeName);
        }

        const QMetaEnum instructions = QMetaEnum::fromType<TundroEnums::SyncInstructions>();
        // The table lists 16 SyncInstructions keys, so an equal count means no key exists beyond
        // those checked.
        QCOMPARE(instructions.keyCount(), 16);
        QCOMPARE(QByteArray(instructions.key(4)), QByteArray("TUNDRO_INSTRUCTION_EVAL_RENAME"));
        // Only 8 of the 30 status-code keys are listed. The rest are checked by count alone.
        QCOMPARE(QMetaEnum::fromType<TundroEnums::tundro_status_codes_e>().keyCount(), 30);
    }

    void testDebugPrintsNames()
    {
        QString text;
        // A QDebug built on a QString pointer writes into that string, which lets the printed
        // names be searched.
        QDebug(&text) << PinState::OnlineOnly << TundroEnums::ItemTypeDirectory;
        QVERIFY(text.contains(QStringLiteral("OnlineOnly")));
        QVERIFY(text.contains(QStringLiteral("ItemTypeDirectory")));
    }
};

QTEST_GUILESS_MAIN(TestEnums)
#include "test_enums.moc"
