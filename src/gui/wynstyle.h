#pragma once

#include <QProxyStyle>

namespace TWC {

// The application's widget style. For now it paints exactly like the platform style; the
// button styles of the widget kit come with the windows that use them.
class wynStyle : public QProxyStyle
{
    Q_OBJECT

public:
    wynStyle();
};

} // namespace TWC
