#pragma once

#include "theme/pushbuttonpainter.h"
#include "theme/roundbuttonpainter.h"

#include <QProxyStyle>

namespace TWC {

// A round button with a tinted icon, drawn with a QStyleOptionButton whose widget's
// "buttonStyle" property chooses the colours; sized with RoundButtonContents.
inline constexpr auto RoundButtonElement = static_cast<QStyle::ControlElement>(QStyle::CE_CustomBase + 1);
inline constexpr auto RoundButtonContents = static_cast<QStyle::ContentsType>(QStyle::CT_CustomBase + 1);

// The application style: the platform's style with push buttons and check boxes painted in the
// brand's colours and without focus rectangles. The start-up installs it on the application,
// which owns it from then on.
class wynStyle : public QProxyStyle
{
public:
    explicit wynStyle(QStyle *style = nullptr);
    ~wynStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget = nullptr) const override;
    [[nodiscard]] QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget = nullptr) const override;
    [[nodiscard]] int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    [[nodiscard]] QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const override;
    [[nodiscard]] int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
    using QProxyStyle::polish;
    void polish(QWidget *widget) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static void drawCheckIndicator(const QStyleOption *option, QPainter *painter);

    PushButtonPainter _pushButtonPainter;
    RoundButtonPainter _roundButtonPainter;
};

} // namespace TWC
