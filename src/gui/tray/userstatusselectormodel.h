#pragma once

#include <QObject>

namespace TWC {

// The model of the user-status selector. This form sets nothing yet.
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT

public:
    explicit UserStatusSelectorModel(QObject *parent = nullptr);
};

} // namespace TWC
