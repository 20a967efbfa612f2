#include "ui/qt/kit/WindowTitlebar.h"

#include <QWidget>

namespace rdgui {

double titleBarHeight(const QWidget& window)
{
    return double(window.frameGeometry().height() - window.geometry().height());
}

} // namespace rdgui
