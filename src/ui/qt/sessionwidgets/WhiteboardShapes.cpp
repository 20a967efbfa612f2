#include "ui/qt/sessionwidgets/WhiteboardShapes.h"

#include <QPainter>
#include <QPen>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rdgui {

namespace {

// The text's lines as QTextLayout breaks them: at the text's own line breaks and, within an
// unbounded width, nowhere else.
struct LaidOutText {
    QTextLayout layout;
    QSizeF size;
};

void LayOut(LaidOutText& out, const QString& text, const QFont& font)
{
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    out.layout.setText(lines);
    out.layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    out.layout.setTextOption(option);
    out.layout.beginLayout();
    double height = 0;
    double width = 0;
    for (QTextLine line = out.layout.createLine(); line.isValid(); line = out.layout.createLine()) {
        line.setLineWidth(std::numeric_limits<float>::max() / 4);
        line.setPosition(QPointF(0, height));
        height += line.height();
        width = std::max(width, line.naturalTextWidth());
    }
    out.layout.endLayout();
    out.size = text.isEmpty() ? QSizeF(0, 0) : QSizeF(width, height);
}

} // namespace

QRectF WhiteboardBezierPath::OutlineRect() const
{
    return m_path.boundingRect().adjusted(-kOutlineMargin, -kOutlineMargin, kOutlineMargin, kOutlineMargin);
}

void WhiteboardBezierPath::DrawOnWhiteboard(QPainter& painter) const
{
    painter.save();
    if (inverted)
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
    if (lineColor) {
        // A width off the tables (not positive) draws Qt's thinnest line rather than none.
        QPen pen(*lineColor, std::max(lineWidth, 0.0), Qt::SolidLine, Qt::RoundCap, joinStyle);
        painter.strokePath(m_path, pen);
    }
    // After the stroke, so that the fill covers the outline's inner half.
    if (fillColor)
        painter.fillPath(m_path, *fillColor);
    painter.restore();
}

void WhiteboardBezierPath::CopyAttributesFrom(const WhiteboardBezierPath& other)
{
    fillColor = other.fillColor;
    lineColor = other.lineColor;
    startPoint = other.startPoint;
    inverted = other.inverted;
    lineWidth = other.lineWidth;
    SetChangeable(other.IsChangeable());
}

std::unique_ptr<WhiteboardRectangle> WhiteboardRectangle::FromTemplate(const WhiteboardRectangle& tmpl, QPointF start,
                                                                      QPointF span)
{
    auto rectangle = std::make_unique<WhiteboardRectangle>();
    rectangle->CopyAttributesFrom(tmpl);
    rectangle->UpdateWithStartPoint(start, span);
    return rectangle;
}

void WhiteboardRectangle::UpdateWithStartPoint(QPointF start, QPointF span)
{
    startPoint = start;
    QPainterPath outline;
    outline.moveTo(start);
    outline.lineTo(start.x(), span.y());
    outline.lineTo(span);
    outline.lineTo(span.x(), start.y());
    outline.closeSubpath();
    Path() = outline;
}

std::unique_ptr<WhiteboardEllipse> WhiteboardEllipse::FromTemplate(const WhiteboardEllipse& tmpl, QPointF start,
                                                                  QPointF span)
{
    auto ellipse = std::make_unique<WhiteboardEllipse>();
    ellipse->lineColor = tmpl.lineColor;
    ellipse->fillColor = tmpl.fillColor;
    ellipse->lineWidth = tmpl.lineWidth;
    ellipse->startPoint = start;
    // A span left of or above the start gives the same oval as the other way round.
    ellipse->Path().addEllipse(QRectF(start, span).normalized());
    return ellipse;
}

WhiteboardText::WhiteboardText(const QFont& font, const QColor& color, QPointF startPoint)
    : m_font(font), m_color(color), m_startPoint(startPoint)
{
}

void WhiteboardText::SetString(const QString& text) { m_text = text; }

QString WhiteboardText::ShownString() const { return IsChangeable() ? m_text + kCaret : m_text; }

QSizeF WhiteboardText::MeasuredSize() const
{
    LaidOutText laid;
    LayOut(laid, m_text, m_font);
    return laid.size;
}

void WhiteboardText::DrawAtPoint(QPainter& painter, QPointF point) const
{
    LaidOutText laid;
    LayOut(laid, ShownString(), m_font);
    painter.save();
    painter.setPen(m_color);
    laid.layout.draw(&painter, point);
    painter.restore();
}

WhiteboardTextBubble::WhiteboardTextBubble(const QFont& font, const QColor& color, QPointF startPoint)
    : WhiteboardText(font, color, startPoint)
{
    m_bubble.lineColor = QColor(Qt::black);
    m_bubble.fillColor = QColor(Qt::white);
    m_bubble.lineWidth = kBubbleLineWidth;
    RebuildBubble();
}

void WhiteboardTextBubble::SetString(const QString& text)
{
    WhiteboardText::SetString(text);
    RebuildBubble();
}

void WhiteboardTextBubble::RebuildBubble()
{
    WhiteboardBezierPath bubble;
    bubble.lineColor = m_bubble.lineColor;
    bubble.fillColor = m_bubble.fillColor;
    bubble.lineWidth = m_bubble.lineWidth;
    bubble.SetChangeable(false);
    bubble.Path().addEllipse(BubbleBoundingRect());
    m_bubble = bubble;
}

QRectF WhiteboardTextBubble::StringBoundingRect() const
{
    const QSizeF size = MeasuredSize();
    const QPointF start = StartPoint();
    return {start.x() - size.width() / 2, start.y() - size.height() / 2, size.width(), size.height()};
}

QRectF WhiteboardTextBubble::BubbleBoundingRect() const
{
    const QRectF s = StringBoundingRect();
    const double dw = 0.3 * s.width() + 40;
    const double dh = 0.5 * s.height() + 40;
    return {s.x() - dw / 2, s.y() - dh / 2, s.width() + dw, s.height() + dh};
}

std::optional<WhiteboardBezierPath> WhiteboardTextBubble::PathForOutgrowthOfBubble() const
{
    if (m_endPoint.isNull())
        return std::nullopt;
    const QRectF b = BubbleBoundingRect();
    const QPointF c = b.center();
    const QPointF e = m_endPoint;
    const double dx = std::abs(e.x() - c.x());
    const double dy = std::abs(e.y() - c.y());
    // On the centre the base has no direction; inside the oval the tail would not show.
    if (dx + dy == 0)
        return std::nullopt;
    const double rx = b.width() / 2;
    const double ry = b.height() / 2;
    if (rx > 0 && ry > 0 && (dx / rx) * (dx / rx) + (dy / ry) * (dy / ry) <= 1)
        return std::nullopt;
    const double fx = dx / (dx + dy);
    const double fy = dy / (dx + dy);
    const double r = (b.width() + b.height()) * 0.06 + 10;
    const bool sameSides = (e.x() >= c.x() && e.y() >= c.y()) || (e.x() < c.x() && e.y() < c.y());
    const QPointF p1 = sameSides ? QPointF(c.x() + r * fy, c.y() - r * fx) : QPointF(c.x() - r * fy, c.y() - r * fx);
    const QPointF p2 = sameSides ? QPointF(c.x() - r * fy, c.y() + r * fx) : QPointF(c.x() + r * fy, c.y() + r * fx);
    WhiteboardBezierPath tail;
    tail.joinStyle = Qt::RoundJoin;
    tail.fillColor = QColor(Qt::white);
    tail.lineColor = QColor(Qt::black);
    tail.lineWidth = kBubbleLineWidth;
    tail.SetChangeable(false);
    tail.Path().moveTo(p1);
    tail.Path().lineTo(e);
    tail.Path().lineTo(p2);
    tail.Path().closeSubpath();
    return tail;
}

void WhiteboardTextBubble::DrawOnWhiteboard(QPainter& painter) const
{
    const auto tail = PathForOutgrowthOfBubble();
    const auto stroke = [&painter](const WhiteboardBezierPath& path) {
        painter.strokePath(path.Path(), QPen(*path.lineColor, path.lineWidth, Qt::SolidLine, Qt::RoundCap, path.joinStyle));
    };
    // The tail's fill comes last and covers the bubble's outline where they meet: one shape.
    if (tail)
        stroke(*tail);
    stroke(m_bubble);
    painter.fillPath(m_bubble.Path(), *m_bubble.fillColor);
    if (tail)
        painter.fillPath(tail->Path(), *tail->fillColor);
    DrawAtPoint(painter, StringBoundingRect().topLeft());
}

} // namespace rdgui
