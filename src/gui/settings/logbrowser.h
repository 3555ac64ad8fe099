#pragma once

#include <QWidget>

namespace TWC {

// The log window, so far empty. The GUI hub creates it on first toggle and deletes it at
// shut-down.
class LogBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;
};

} // namespace TWC
