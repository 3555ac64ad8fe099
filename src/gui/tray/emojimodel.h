#pragma once

#include <QObject>

namespace TWC {

// The emoji list of the user-status selector. This form holds no emoji yet.
class EmojiModel : public QObject
{
    Q_OBJECT

public:
    explicit EmojiModel(QObject *parent = nullptr);
};

} // namespace TWC
