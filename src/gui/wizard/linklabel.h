#pragma once

#include <QLabel>
#include <QUrl>

namespace TWC {

// A label that behaves like a hyperlink: underlined with a pointing hand under the mouse,
// opening its address in the system browser when clicked.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setFontUnderline(bool underline);

    QUrl _url;
};

} // namespace TWC
