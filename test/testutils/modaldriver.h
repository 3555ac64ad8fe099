#pragma once

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace TestUtils {

// Plays the user of modal windows: while it lives, every modal window that is shown is handed
// to the action once its modal loop runs (queued after the show), so tests can read it and
// answer it. Only for GUI tests (QApplication).
class ModalDriver : public QObject
{
public:
    using Action = std::function<void(QWidget *window)>;

    explicit ModalDriver(Action action)
        : _action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~ModalDriver() override { qApp->removeEventFilter(this); }

    int shown() const { return _shown; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->isWindow() && widget->isModal()) {
                ++_shown;
                QPointer<QWidget> window(widget);
                QMetaObject::invokeMethod(
                    this,
                    [this, window] {
                        if (window) {
                            _action(window);
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    Action _action;
    int _shown = 0;
};

} // namespace TestUtils
