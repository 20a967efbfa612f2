// The forms the whiteboard overlay keeps: freehand and eraser strokes, rectangles, ellipses,
// texts and text bubbles. Each is built from the points and attributes the overlay hands it,
// grows while its author draws or types (while it is changeable), and draws itself with a
// QPainter into the overlay's ARGB32 premultiplied image. Coordinates are the overlay view's.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;

namespace rdgui {

class WhiteboardForm {
public:
    virtual ~WhiteboardForm() = default;
    virtual bool IsText() const = 0;
    // The area to redraw after a change.
    virtual QRectF OutlineRect() const = 0;
    virtual void DrawOnWhiteboard(QPainter& painter) const = 0;
    bool IsChangeable() const { return m_changeable; }
    void SetChangeable(bool changeable) { m_changeable = changeable; }

private:
    bool m_changeable = true;
};

// A path form: round caps, bevel joins; an inverted one erases what it covers.
class WhiteboardBezierPath : public WhiteboardForm {
public:
    // Wide strokes and round caps reach this far beyond the path's bounds.
    static constexpr double kOutlineMargin = 25;

    bool IsText() const override { return false; }
    QRectF OutlineRect() const override;
    void DrawOnWhiteboard(QPainter& painter) const override;

    // The same attributes without the path's elements.
    void CopyAttributesFrom(const WhiteboardBezierPath& other);

    QPainterPath& Path() { return m_path; }
    const QPainterPath& Path() const { return m_path; }
    // Empty: not filled, or no outline.
    std::optional<QColor> fillColor;
    std::optional<QColor> lineColor;
    QPointF startPoint;
    bool inverted = false;
    double lineWidth = 1;
    Qt::PenJoinStyle joinStyle = Qt::BevelJoin;

private:
    QPainterPath m_path;
};

class WhiteboardRectangle : public WhiteboardBezierPath {
public:
    WhiteboardRectangle() { joinStyle = Qt::MiterJoin; }
    // A new rectangle of the template's attributes spanned by the two corners.
    static std::unique_ptr<WhiteboardRectangle> FromTemplate(const WhiteboardRectangle& tmpl, QPointF start, QPointF span);
    void UpdateWithStartPoint(QPointF start, QPointF span);
};

class WhiteboardEllipse : public WhiteboardBezierPath {
public:
    // The oval inscribed in the rectangle of the two corners, with the template's colours and width.
    static std::unique_ptr<WhiteboardEllipse> FromTemplate(const WhiteboardEllipse& tmpl, QPointF start, QPointF span);
};

// Text in one font and colour, wrapped at words; while it is changeable a "|" follows it as the
// caret, which the text itself never holds.
class WhiteboardText : public WhiteboardForm {
public:
    static constexpr QChar kCaret = QLatin1Char('|');

    WhiteboardText(const QFont& font, const QColor& color, QPointF startPoint);
    bool IsText() const override { return true; }
    QRectF OutlineRect() const override { return {}; }
    void DrawOnWhiteboard(QPainter& painter) const override { DrawAtPoint(painter, m_startPoint); }

    // The whole text: the overlay always hands all of it.
    virtual void SetString(const QString& text);
    const QString& String() const { return m_text; }
    // What is drawn: the text, and the caret while changeable.
    QString ShownString() const;
    // The text's size without the caret, unbounded; lines break only where the text does.
    QSizeF MeasuredSize() const;
    // Draws the shown text with its top left at the point.
    void DrawAtPoint(QPainter& painter, QPointF point) const;

    const QFont& Font() const { return m_font; }
    const QColor& Color() const { return m_color; }
    QPointF StartPoint() const { return m_startPoint; }

private:
    QFont m_font;
    QColor m_color;
    QPointF m_startPoint;
    QString m_text;
};

// Text in an oval centred at the start point, with a tail to the end point. No tail without an
// end point, or where the end point lies on the centre or inside the oval: the tail's base would
// have no direction.
class WhiteboardTextBubble : public WhiteboardText {
public:
    static constexpr double kBubbleLineWidth = 5;

    WhiteboardTextBubble(const QFont& font, const QColor& color, QPointF startPoint);
    void SetString(const QString& text) override;
    void DrawOnWhiteboard(QPainter& painter) const override;

    // The text's rectangle, centred on the start point.
    QRectF StringBoundingRect() const;
    // The oval's rectangle: the text's widened by 0.3 w + 40 and heightened by 0.5 h + 40.
    QRectF BubbleBoundingRect() const;
    // The tail, or nothing where there is none.
    std::optional<WhiteboardBezierPath> PathForOutgrowthOfBubble() const;

    const WhiteboardBezierPath& BubblePath() const { return m_bubble; }
    // The zero point: no tail.
    void SetEndPoint(QPointF end) { m_endPoint = end; }
    QPointF EndPoint() const { return m_endPoint; }

private:
    void RebuildBubble();

    WhiteboardBezierPath m_bubble;
    QPointF m_endPoint;
};

} // namespace rdgui
