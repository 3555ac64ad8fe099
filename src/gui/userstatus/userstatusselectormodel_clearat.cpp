// The clear-at choices of the status dialog and the readable clear-at texts.

#include "userstatus/userstatusselectormodel.h"

#include <QVariantMap>

#include <cmath>

namespace TWC {

// Each entry is a map with a "display" text and the "clearStageType" enum value, in _clearStages
// order, ready for the dialog's list.
QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    for (const auto stage : _clearStages) {
        stages.append(QVariantMap {
            { QStringLiteral("display"), clearStageText(stage) },
            { QStringLiteral("clearStageType"), QVariant::fromValue(stage) },
        });
    }
    return stages;
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    // Changes only the clear-at and does not emit userStatusChanged. Nothing is sent until
    // setUserStatus.
    _userStatus.setClearAt(clearStageToClearAt(clearStageType));
    emit clearAtDisplayStringChanged();
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return readableClearAt(_userStatus.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return readableClearAt(status.clearAt());
}

QString UserStatusSelectorModel::clearStageText(ClearStageType stage) const
{
    switch (stage) {
    case ClearStageType::DontClear:
        return tr("Don't clear");
    case ClearStageType::HalfHour:
        return tr("30 minutes");
    case ClearStageType::OneHour:
        return tr("1 hour");
    case ClearStageType::FourHour:
        return tr("4 hours");
    case ClearStageType::Today:
        return tr("Today");
    case ClearStageType::Week:
        return tr("This week");
    }
    // Reached only by a value outside the enum.
    return tr("Don't clear");
}

// DontClear gives an empty Optional. The fixed periods are in seconds, so FourHour gives 4 * 60 *
// 60 = 14400. Today and Week end at the end of the day or the week, named by a string.
Optional<ClearAt> UserStatusSelectorModel::clearStageToClearAt(ClearStageType stage)
{
    const auto period = [](int seconds) {
        ClearAt clearAt;
        clearAt.type = ClearAtType::Period;
        clearAt.period = seconds;
        return Optional<ClearAt>(clearAt);
    };
    const auto endOf = [](const QString &what) {
        ClearAt clearAt;
        clearAt.type = ClearAtType::EndOf;
        clearAt.endof = what;
        return Optional<ClearAt>(clearAt);
    };
    switch (stage) {
    case ClearStageType::DontClear:
        return {};
    case ClearStageType::HalfHour:
        return period(30 * 60);
    case ClearStageType::OneHour:
        return period(60 * 60);
    case ClearStageType::FourHour:
        return period(4 * 60 * 60);
    case ClearStageType::Today:
        return endOf(QStringLiteral("day"));
    case ClearStageType::Week:
        return endOf(QStringLiteral("week"));
    }
    return {};
}

QString UserStatusSelectorModel::readableClearAt(const Optional<ClearAt> &clearAt) const
{
    // A missing clear-at reads as "Don't clear".
    if (!clearAt) {
        return tr("Don't clear");
    }
    switch (clearAt->type) {
    case ClearAtType::Period:
        return durationText(clearAt->period);
    case ClearAtType::EndOf:
        if (clearAt->endof == QLatin1String("day")) {
            return tr("Today");
        }
        if (clearAt->endof == QLatin1String("week")) {
            return tr("This week");
        }
        // An end of anything other than day or week falls back to "Don't clear".
        return tr("Don't clear");
    case ClearAtType::Timestamp: {
        // The server's clock counts in 32 bits: both sides wrap as it does.
        const auto until = static_cast<quint32>(clearAt->timestamp);
        const auto now = static_cast<quint32>(_dateTimeProvider->currentDateTime().toSecsSinceEpoch());
        // Both values are cut to 32 bits and subtracted. For example, until 100 and now 40 give
        // 60, shown as "1 minute". A past timestamp gives a negative value, shown as less than a
        // minute.
        return durationText(static_cast<qint32>(until - now));
    }
    }
    return tr("Don't clear");
}

// Rounds up within each unit. For example, 61 seconds gives ceil(61/60) = 2 minutes, 3600 gives 1
// hour, and 90000 gives ceil(1.04) = 2 days. Anything under 60, negative values included, is "Less
// than a minute".
QString UserStatusSelectorModel::durationText(int seconds) const
{
    if (seconds < 60) {
        return tr("Less than a minute");
    }
    if (seconds < 60 * 60) {
        return tr("%n minute(s)", "", static_cast<int>(std::ceil(seconds / 60.0)));
    }
    if (seconds < 24 * 60 * 60) {
        return tr("%n hour(s)", "", static_cast<int>(std::ceil(seconds / 60.0 / 60.0)));
    }
    return tr("%n day(s)", "", static_cast<int>(std::ceil(seconds / 60.0 / 60.0 / 24.0)));
}

} // namespace TWC
