/*
 * Checks UpdateChannel conversion between text and channel names, the ordering of channels by
 * stability, mostStable, and the built-in channel lists. Parsing matches only the exact lower-case
 * names; any other text, including other case, empty text or surrounding blanks, gives the invalid
 * channel.
 */
#include "config/updatechannel.h"

#include <QTest>

using Name = UpdateChannel::ChannelName;

class TestUpdateChannel : public QObject
{
    Q_OBJECT

private slots:
    // Rows that round-trip are the exact names; the others become Invalid, whose text is "invalid"
    // and not the input, so the round trip is skipped for them.
    void testTextForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("name");
        QTest::addColumn<bool>("roundTrips");

        QTest::newRow("invalid") << "invalid" << int(Name::Invalid) << true;
        QTest::newRow("daily") << "daily" << int(Name::Daily) << true;
        QTest::newRow("beta") << "beta" << int(Name::Beta) << true;
        QTest::newRow("stable") << "stable" << int(Name::Stable) << true;
        QTest::newRow("enterprise") << "enterprise" << int(Name::Enterprise) << true;
        QTest::newRow("capital") << "Stable" << int(Name::Invalid) << false;
        QTest::newRow("empty") << "" << int(Name::Invalid) << false;
        QTest::newRow("other word") << "nightly" << int(Name::Invalid) << false;
        QTest::newRow("blank around") << " beta" << int(Name::Invalid) << false;
    }

    void testTextForms()
    {
        QFETCH(QString, text);
        QFETCH(int, name);
        QFETCH(bool, roundTrips);

        const auto channel = UpdateChannel::fromString(text);
        QCOMPARE(int(channel.channelName()), name);
        // Validity must follow the name alone: true exactly when it is not Invalid.
        QCOMPARE(channel.isValid(), name != int(Name::Invalid));
        if (roundTrips) {
            QCOMPARE(channel.toString(), text);
            QCOMPARE(UpdateChannel::fromString(channel.toString()), channel);
        }
    }

    void testConstantsAndUnknownValue()
    {
        // The constants are built from their names at load time.
        QCOMPARE(UpdateChannel::Invalid.channelName(), Name::Invalid);
        QCOMPARE(UpdateChannel::Daily.channelName(), Name::Daily);
        QCOMPARE(UpdateChannel::Beta.channelName(), Name::Beta);
        QCOMPARE(UpdateChannel::Stable.channelName(), Name::Stable);
        QCOMPARE(UpdateChannel::Enterprise.channelName(), Name::Enterprise);
        // A value outside the enum's named values has no text and gives an empty string.
        QCOMPARE(UpdateChannel(static_cast<Name>(17)).toString(), QString());
    }

    // Channels order from Invalid through Daily, Beta and Stable up to Enterprise. mostStable
    // returns the higher of its two arguments, so Daily wins over Invalid in either argument
    // order.
    void testOrderAndMostStable()
    {
        QVERIFY(UpdateChannel::Invalid < UpdateChannel::Daily);
        QVERIFY(UpdateChannel::Daily < UpdateChannel::Beta);
        QVERIFY(UpdateChannel::Beta < UpdateChannel::Stable);
        QVERIFY(UpdateChannel::Stable < UpdateChannel::Enterprise);
        QVERIFY(UpdateChannel::Stable == UpdateChannel(Name::Stable));

        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Beta, UpdateChannel::Stable), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Enterprise, UpdateChannel::Stable), UpdateChannel::Enterprise);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Invalid, UpdateChannel::Daily), UpdateChannel::Daily);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Daily, UpdateChannel::Invalid), UpdateChannel::Daily);
    }

    void testLists()
    {
        // The default list runs from most to least stable; the enterprise list holds only Stable
        // and Enterprise, with Stable first.
        const QList<UpdateChannel> defaults { UpdateChannel::Stable, UpdateChannel::Beta, UpdateChannel::Daily };
        QCOMPARE(UpdateChannel::defaultUpdateChannelList(), defaults);
        const QList<UpdateChannel> enterprise { UpdateChannel::Stable, UpdateChannel::Enterprise };
        QCOMPARE(UpdateChannel::enterpriseUpdateChannelsList(), enterprise);
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
        // The same objects every time.
        QCOMPARE(&UpdateChannel::defaultUpdateChannelList(), &UpdateChannel::defaultUpdateChannelList());
    }
};

QTEST_GUILESS_MAIN(TestUpdateChannel)
#include "test_updatechannel.moc"
