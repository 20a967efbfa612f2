#include "ui/qt/remote/QtScalingMetrics.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace rdgui {

NSSize QtScalingMetrics::LocalScreenVisibleSize() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QSize size = screen->availableGeometry().size();
    return {float(size.width()), float(size.height())};
}

float QtScalingMetrics::ScrollerWidth() const
{
    const QStyle* style = QApplication::style();
    return style ? float(style->pixelMetric(QStyle::PM_ScrollBarExtent)) : 0.0f;
}

} // namespace rdgui
