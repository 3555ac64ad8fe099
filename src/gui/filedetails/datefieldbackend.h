#pragma once

#include <QDate>
#include <QObject>
#include <QString>

namespace TWC::Quick {

// The model of a date input field: a date typed in the user's locale, the same date as
// milliseconds for JavaScript dates (its UTC midnight), and whether it lies within optional
// bounds. Created by QML, one per field.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qint64 dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qint64 minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qint64 maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    explicit DateFieldBackend(QObject *parent = nullptr);

    [[nodiscard]] QDate date() const { return _date; }
    [[nodiscard]] qint64 dateMsecs() const { return msecsOf(_date); }
    [[nodiscard]] QString dateString() const;
    [[nodiscard]] QDate minimumDate() const { return _minimumDate; }
    [[nodiscard]] qint64 minimumDateMsecs() const { return msecsOf(_minimumDate); }
    [[nodiscard]] QDate maximumDate() const { return _maximumDate; }
    [[nodiscard]] qint64 maximumDateMsecs() const { return msecsOf(_maximumDate); }
    [[nodiscard]] bool validDate() const;

    // The formats the field writes and reads (the locale's short format with a four-digit
    // year, and the same with a two-digit month).
    [[nodiscard]] QString displayFormat() const { return _dateFormat; }
    [[nodiscard]] QString leadingZeroFormat() const { return _leadingZeroDateFormat; }

public slots:
    void setDate(const QDate &date);
    void setDateMsecs(qint64 dateMsecs);
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qint64 minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qint64 maximumDateMsecs);

signals:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

private:
    // 00:00 UTC of the date; 0 for an invalid date.
    [[nodiscard]] static qint64 msecsOf(const QDate &date);
    [[nodiscard]] static QDate utcDateOf(qint64 msecs);

    QDate _date = QDate::currentDate();
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    QString _leadingZeroDateFormat;
};

} // namespace TWC::Quick
