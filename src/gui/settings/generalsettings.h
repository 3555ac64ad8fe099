#pragma once

#include <QWidget>

namespace TWC {

// The settings window's "General" page. This least form is empty until the general settings
// arrive; the window owns it.
class GeneralSettings : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettings(QWidget *parent = nullptr);

public slots:
    void loadUpdateChannelsList();
    void slotStyleChanged();
};

} // namespace TWC
