/*
 * Paints a push button from gradient pieces made afresh at each repaint, with no image files read.
 * Enter and leave events keep the hover flag and ask for a repaint; the paint step turns the
 * button's state into two image names, and the endings and the "_edge" part of those names decide
 * the colours and the shape.
 */
#include "ui/qt/remote/RDBlueButton.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace rdgui {

RDBlueButton::RDBlueButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_Hover);
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, Qt::white);
    setPalette(colours);
}

RDBlueButton::Images RDBlueButton::CurrentImages() const
{
    // Down is tested first because a button held with the mouse is usually hovered as well, and
    // the pressed look has to win.
    if (isDown())
        return {QStringLiteral("blue_button_edge_click"), QStringLiteral("blue_button_center_click")};
    if (m_mouseOver)
        return {QStringLiteral("blue_button_edge_mouseover"), QStringLiteral("blue_button_center_mouseover")};
    return {QStringLiteral("blue_button_edge"), QStringLiteral("blue_button_center")};
}

QPixmap RDBlueButton::ImageNamed(const QString& name, int width)
{
    QColor top(0x4d, 0x9b, 0xe6);
    QColor bottom(0x1f, 0x6f, 0xc4);
    if (name.endsWith(QLatin1String("_click"))) {
        top = top.darker(125);
        bottom = bottom.darker(125);
    } else if (name.endsWith(QLatin1String("_mouseover"))) {
        top = top.lighter(115);
        bottom = bottom.lighter(115);
    }
    // At least one pixel wide, since a painter cannot open an empty pixmap. A button 16 wide asks
    // for a centre of 0 and gets 1.
    QPixmap image(std::max(1, width), kHeight);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, kHeight);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    if (name.contains(QLatin1String("_edge"))) {
        // The left edge; the right one is its mirror.
        QPainterPath path;
        // Twice the image's width, so the right-hand corners fall outside and are cut off: an edge
        // 8 wide takes the left half of a shape 16 wide.
        path.addRoundedRect(QRectF(0, 0, 2.0 * image.width(), kHeight), 6, 6);
        painter.fillPath(path, gradient);
    } else {
        painter.fillRect(image.rect(), gradient);
    }
    return image;
}

QSize RDBlueButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    // Room for both edges plus as much again around the text: a text 60 wide gives 60 + 32 = 92.
    return QSize(text.width() + 4 * kEdgeWidth, kHeight);
}

void RDBlueButton::paintEvent(QPaintEvent*)
{
    const Images images = CurrentImages();
    // Narrow buttons share their width between the edges: 10 wide gives 5 and 5 with no centre.
    const int edge = std::min(kEdgeWidth, width() / 2);
    const QPixmap left = ImageNamed(images.edge, edge);
    QPainter painter(this);
    painter.drawPixmap(0, 0, left);
    painter.drawPixmap(edge, 0, ImageNamed(images.center, width() - 2 * edge));
    // Drawn after the centre, so it covers the one pixel that an empty centre still paints.
    painter.drawPixmap(width() - edge, 0, left.transformed(QTransform::fromScale(-1, 1)));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void RDBlueButton::enterEvent(QEnterEvent* event)
{
    m_mouseOver = true;
    update();
    QPushButton::enterEvent(event);
}

void RDBlueButton::leaveEvent(QEvent* event)
{
    m_mouseOver = false;
    update();
    QPushButton::leaveEvent(event);
}

} // namespace rdgui
