#include "ui/qt/kit/RDDisabledButtonCell.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace rdgui {

void RDDisabledButtonCell::paintEvent(QPaintEvent* event)
{
    if (isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The disabled colour group draws the title with the enabled one's text colours.
    for (const auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        option.palette.setBrush(QPalette::Disabled, role, option.palette.brush(QPalette::Active, role));
    painter.drawControl(QStyle::CE_PushButton, option);
}

} // namespace rdgui
