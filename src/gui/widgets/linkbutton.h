#pragma once

#include <QLabel>

namespace TWC {

// An underlined label in the link colour that acts as a button: a left click emits clicked().
class LinkButton : public QLabel
{
    Q_OBJECT

public:
    explicit LinkButton(QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateStyle();

    bool _updatingStyle = false;
};

} // namespace TWC
