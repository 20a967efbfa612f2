#include "ui/qt/kit/RDThreeImageCell.h"

#include <QPainter>

#include <algorithm>

namespace rdgui {

namespace {

int CapWidth(const QImage& image) { return image.isNull() ? 0 : image.width(); }

} // namespace

void RDThreeImageCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const
{
    const QRect area = frame.toAlignedRect();
    if (area.isEmpty())
        return;
    int left = CapWidth(m_leftImage);
    int right = CapWidth(m_rightImage);
    if (left + right > area.width()) {
        const int total = left + right;
        left = area.width() * left / total;
        right = area.width() - left;
    }
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    if (left > 0)
        painter.drawImage(QRect(area.left(), area.top(), left, area.height()), m_leftImage);
    const int middle = area.width() - left - right;
    if (middle > 0 && !m_midImage.isNull())
        painter.drawImage(QRect(area.left() + left, area.top(), middle, area.height()), m_midImage);
    if (right > 0)
        painter.drawImage(QRect(area.right() + 1 - right, area.top(), right, area.height()), m_rightImage);
    painter.restore();
}

} // namespace rdgui
