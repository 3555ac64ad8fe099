#pragma once

#include <QObject>

namespace TWC {

// The tray icon and its window, one per process, created on first use and kept until exit.
// The window does not exist yet: showing it is logged.
class Systray : public QObject
{
    Q_OBJECT

public:
    enum class WindowPosition {
        Default,
        Center,
    };
    Q_ENUM(WindowPosition)

    static Systray *instance();

    void create();

public slots:
    void showWindow(TWC::Systray::WindowPosition position = TWC::Systray::WindowPosition::Default);

signals:
    void showErrorMessageDialog(const QString &error);

private:
    Systray();
};

} // namespace TWC
