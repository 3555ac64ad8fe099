#pragma once

#include <QFrame>
#include <QLabel>

namespace TWC {

// A coloured banner with a caption, a message and an icon, in the look of an error, a warning or
// a success. Dialogs and wizard pages place it in their forms and show or hide it themselves; it
// follows a switch between light and dark mode by applying its look again.
class wynSnackBar : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(QString error READ message WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QString warning READ message WRITE setWarning NOTIFY warningChanged)
    Q_PROPERTY(QString success READ message WRITE setSuccess NOTIFY successChanged)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)

public:
    explicit wynSnackBar(QWidget *parent = nullptr);
    ~wynSnackBar() override;

    [[nodiscard]] QString caption() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool wordWrap() const;

    // Empties what the banner shows; caption() and message() keep their texts.
    void clearMessage();

Q_SIGNALS:
    void captionChanged(QString captionText);
    void errorChanged(QString errorText);
    void warningChanged(QString warningText);
    void successChanged(QString successText);

public Q_SLOTS:
    void setCaption(QString captionText);
    void setError(QString errorMessage);
    void setWarning(QString warningMessage);
    void setSuccess(QString successMessage);
    void setWordWrap(bool on);

protected:
    void changeEvent(QEvent *event) override;

private:
    enum Kind {
        ErrorKind = 0,
        WarningKind = 1,
        SuccessKind = 2,
    };

    void setMessage(const QString &message);
    void applyLook(Kind kind);
    void applyErrorLook();
    void applyWarningLook();
    void applySuccessLook();
    void updateStyle(const QColor &color);

    QString _caption;
    QString _message;
    int _kind = ErrorKind;
    bool _updatingStyle = false;
    QLabel _messageLabel;
    QLabel _captionLabel;
    QLabel _iconLabel;
};

} // namespace TWC
