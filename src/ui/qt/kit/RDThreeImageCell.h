// Paints a horizontally stretchable image from a left cap, a middle piece and a right cap: the caps
// keep their width and the middle piece fills what lies between them. Used by the mouse-over
// buttons and the video widget's control bar.
#pragma once

#include <QImage>
#include <QRectF>

#include <memory>

class QPainter;

namespace rdgui {

class RDThreeImageCell {
public:
    static std::unique_ptr<RDThreeImageCell> threeImageCell() { return std::make_unique<RDThreeImageCell>(); }
    // The copy holds the same images, independent of this cell's lifetime.
    std::unique_ptr<RDThreeImageCell> copy() const { return std::make_unique<RDThreeImageCell>(*this); }

    const QImage& leftImage() const { return m_leftImage; }
    const QImage& midImage() const { return m_midImage; }
    const QImage& rightImage() const { return m_rightImage; }
    void setLeftImage(const QImage& image) { m_leftImage = image; }
    void setMidImage(const QImage& image) { m_midImage = image; }
    void setRightImage(const QImage& image) { m_rightImage = image; }

    // Into the frame widened to whole pixels, fully opaque over what is there, every image as high as
    // the frame and the caps at their own width; caps wider than the frame together share it.
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const;

private:
    QImage m_leftImage;
    QImage m_midImage;
    QImage m_rightImage;
};

} // namespace rdgui
