#pragma once

#include <QLabel>

namespace TWC {

// A label that reports a left click, so that the text beside a check box can toggle it.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(const QString &text, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace TWC
