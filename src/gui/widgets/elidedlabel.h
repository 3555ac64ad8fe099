#pragma once

#include <QLabel>

namespace TWC {

// A label that shortens its text with an ellipsis to the width it is given, and brings the text
// back when it grows again. Without an elide mode it behaves as a plain label.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setElideMode(Qt::TextElideMode mode);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace TWC
