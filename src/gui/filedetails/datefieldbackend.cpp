#include "filedetails/datefieldbackend.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace TWC::Quick {

DateFieldBackend::DateFieldBackend(QObject *parent)
    : QObject(parent)
{
    _dateFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    // A two-digit year is ambiguous in a share's expiry: always show four.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    const auto year = twoDigitYear.match(_dateFormat);
    if (year.hasMatch()) {
        _dateFormat.replace(year.capturedStart(), year.capturedLength(), QStringLiteral("yyyy"));
    }
    // Typed dates often carry a leading zero the short format does not write.
    _leadingZeroDateFormat = _dateFormat;
    static const QRegularExpression loneMonth(QStringLiteral("(?<!M)M{1}(?!M)"));
    const auto month = loneMonth.match(_leadingZeroDateFormat);
    if (month.hasMatch()) {
        _leadingZeroDateFormat.replace(month.capturedStart(), month.capturedLength(), QStringLiteral("MM"));
    }
}

qint64 DateFieldBackend::msecsOf(const QDate &date)
{
    return date.isValid() ? date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch() : 0;
}

QDate DateFieldBackend::utcDateOf(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).date();
}

QString DateFieldBackend::dateString() const
{
    return _date.isValid() ? QLocale::system().toString(_date, _dateFormat) : QString();
}

bool DateFieldBackend::validDate() const
{
    if (!_date.isValid()) {
        return false;
    }
    if (_minimumDate.isValid() && minimumDateMsecs() > 0 && _date < _minimumDate) {
        return false;
    }
    if (_maximumDate.isValid() && maximumDateMsecs() > 0 && _date > _maximumDate) {
        return false;
    }
    return true;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date) {
        return;
    }
    _date = date;
    emit dateChanged();
    emit dateMsecsChanged();
    emit dateStringChanged();
    emit validDateChanged();
}

void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    if (dateMsecs == this->dateMsecs()) {
        return;
    }
    setDate(utcDateOf(dateMsecs));
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    // Qt 6.4 reads a two-digit year in the 1900s, the base year the field wants.
    const auto locale = QLocale::system();
    auto date = locale.toDate(dateString, _dateFormat);
    if (!date.isValid()) {
        date = locale.toDate(dateString, _leadingZeroDateFormat);
    }
    setDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate) {
        return;
    }
    _minimumDate = minimumDate;
    emit minimumDateChanged();
    emit minimumDateMsecsChanged();
    emit validDateChanged();
}

// Bounds in milliseconds are UTC midnights of a calendar date, as the date's own are and as the
// share model gives its maximum: read in local time, every bound west of UTC would land on the
// day before, and a link's last allowed day could not be chosen.
void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs()) {
        return;
    }
    setMinimumDate(utcDateOf(minimumDateMsecs));
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate) {
        return;
    }
    _maximumDate = maximumDate;
    emit maximumDateChanged();
    emit maximumDateMsecsChanged();
    emit validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs()) {
        return;
    }
    setMaximumDate(utcDateOf(maximumDateMsecs));
}

} // namespace TWC::Quick

#include "moc_datefieldbackend.cpp"
