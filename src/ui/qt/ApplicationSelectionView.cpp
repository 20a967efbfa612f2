#include "ui/qt/ApplicationSelectionView.h"

#include <QRect>

namespace rdgui {

ApplicationSelectionView::ApplicationSelectionView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    setMouseTracking(true);
}

} // namespace rdgui
