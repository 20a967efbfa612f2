/*
 * Keeps whiteboard drawings as a list of forms and paints them in the order they began. A start
 * call goes through Begin, which enforces the limits and appends the form; change, append and end
 * calls find it again through Current, which sees only the participant's latest form while it is
 * open. The list owns the forms, and a second index holds each participant's iterators into it, so
 * the two must be changed together. Paint walks the list, and Render does the same onto a
 * transparent image.
 */
#include "ui/qt/sessionwidgets/QtWhiteboardOverlay.h"

#include "ui/qt/kit/QtStringConversion.h"

#include <QFontMetricsF>
#include <QPainter>

#include <iterator>
#include <map>

namespace rdgui {

namespace {

constexpr double kBubblePadding = 6;
constexpr double kBubbleRadius = 8;
constexpr double kTailWidth = 12;

// Names must match exactly, case included; an unknown one gives the sans family.
const QString& DejaVuFamily(const std::wstring& family)
{
    static const QString sans = QStringLiteral("DejaVu Sans");
    static const QString serif = QStringLiteral("DejaVu Serif");
    static const QString mono = QStringLiteral("DejaVu Sans Mono");
    static const std::map<std::wstring, const QString*> families = {
        {L"Lucida Grande", &sans}, {L"Helvetica", &sans}, {L"Times", &serif}, {L"Courier", &mono}};
    const auto found = families.find(family);
    return found != families.end() ? *found->second : sans;
}

// The second point is the opposite corner, not a size. A drag up and to the left from (100, 80) to
// (40, 20) would have a negative width and height; normalized, it is the 60 by 60 rectangle at
// (40, 20).
QRectF Spanned(QPointF start, QPointF span) { return QRectF(start, span).normalized(); }

} // namespace

QFont QtWhiteboardOverlay::MapFont(const OverlayFont& font)
{
    QFont mapped(DejaVuFamily(font.family));
    if (font.size > 0)
        mapped.setPointSizeF(font.size);
    return mapped;
}

QColor QtWhiteboardOverlay::MakeColor(const OverlayColor& color)
{
    // An absent colour becomes an invalid QColor, which PaintForm reads as no fill.
    if (!color)
        return {};
    QColor made = QColor::fromRgba(*color);
    // Scales the colour's own alpha instead of replacing it: opaque becomes 0.8, half transparent
    // about 0.4.
    made.setAlphaF(made.alphaF() * kFormAlpha);
    return made;
}

QPen QtWhiteboardOverlay::MakePen(double lineWidth, const OverlayColor& color)
{
    if (!color)
        return QPen(Qt::NoPen);
    // Width 0 is Qt's one-pixel line.
    QPen pen(MakeColor(color), lineWidth > 0 ? lineWidth : 0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Removes the form from the list and from the index. An entry left empty goes too, so that a
// participant without forms no longer counts towards the participant limit.
void QtWhiteboardOverlay::DropOldestOf(const std::wstring& participant)
{
    const auto owned = m_owned.find(participant);
    if (owned == m_owned.end() || owned->second.empty())
        return;
    // Erasing from a std::list leaves the other iterators valid, which is what lets the index
    // store them.
    m_forms.erase(owned->second.front());
    owned->second.pop_front();
    if (owned->second.empty())
        m_owned.erase(owned);
}

QtWhiteboardOverlay::Form* QtWhiteboardOverlay::Begin(const std::wstring& participant, Kind kind)
{
    auto owned = m_owned.find(participant);
    if (owned == m_owned.end()) {
        // Only a participant without an entry can be refused: with 64 entries held, the 65th name
        // is turned away while the known ones go on drawing.
        if (m_owned.size() >= kMaxParticipants) {
            RD_LOG_LIMITED(m_logLimiter, L"participants", rdhelper::LogLevel::Warning,
                           L"QtWhiteboardOverlay: too many participants drawing, a form is refused");
            return nullptr;
        }
        owned = m_owned.emplace(participant, std::deque<FormList::iterator>{}).first;
    }
    if (owned->second.size() >= kMaxFormsPerParticipant || m_forms.size() >= kMaxForms) {
        RD_LOG_LIMITED(m_logLimiter, L"forms", rdhelper::LogLevel::Warning,
                       L"QtWhiteboardOverlay: too many forms, the oldest is dropped");
        // The participant's own oldest when it holds its share, else the oldest of all (which is
        // the oldest of its participant).
        const std::wstring oldest =
            owned->second.size() >= kMaxFormsPerParticipant ? participant : m_forms.front().participant;
        // The name was copied because the form that carries it is about to be erased. DropOldestOf
        // is not used for the participant's own form: if that was its only one, the map entry
        // would be erased and "owned" would dangle. Dropping another participant's form leaves
        // "owned" valid, as map iterators survive the erasure of other entries.
        if (oldest == participant) {
            // Its entry stays: the new form goes into it.
            m_forms.erase(owned->second.front());
            owned->second.pop_front();
        } else {
            DropOldestOf(oldest);
        }
    }
    Form& form = m_forms.emplace_back();
    form.kind = kind;
    form.participant = participant;
    // List and deque both grow at the back, so the front of each deque is that participant's
    // oldest form and the back its current one.
    owned->second.push_back(std::prev(m_forms.end()));
    return &form;
}

// Starting a new form puts the former one out of reach even if it was never ended. After a path
// and then a rectangle are started, further points for the path find nothing.
QtWhiteboardOverlay::Form* QtWhiteboardOverlay::Current(const std::wstring& participant, Kind kind)
{
    const auto found = m_owned.find(participant);
    if (found == m_owned.end() || found->second.empty())
        return nullptr;
    Form& form = *found->second.back();
    return form.open && form.kind == kind ? &form : nullptr;
}

QString QtWhiteboardOverlay::BoundedText(const std::wstring& text)
{
    // Exactly 4096 characters pass whole; at 4097 the last one is lost.
    if (text.size() <= kMaxTextLength)
        return stringWithWString(text);
    RD_LOG_LIMITED(m_logLimiter, L"text", rdhelper::LogLevel::Warning,
                   L"QtWhiteboardOverlay: a text is too long, it is cut");
    return stringWithWString(text.substr(0, kMaxTextLength));
}

void QtWhiteboardOverlay::StartPathWithPoint(OverlayPoint point, double lineWidth, OverlayColor color,
                                             const std::wstring& participant, bool erase)
{
    Form* form = Begin(participant, Kind::Path);
    if (!form)
        return;
    // The eraser's pen gets a fixed colour because an absent one would give no pen at all, and the
    // stroke would then clear nothing.
    form->erase = erase;
    // What the eraser passes over is cleared whatever its colour.
    form->pen = MakePen(lineWidth, erase ? OverlayColor(0xFF000000u) : color);
    // The starting point is an element too, so it counts towards kMaxPathPoints.
    form->path.moveTo(point.x, point.y);
}

bool QtWhiteboardOverlay::AppendToPathWithPoint(OverlayPoint point, const std::wstring& participant)
{
    Form* form = Current(participant, Kind::Path);
    if (!form)
        return false;
    // The path stays open: a full one takes no more points.
    if (form->path.elementCount() >= kMaxPathPoints) {
        // Still true after a dropped point: false is kept for a participant without an open path.
        RD_LOG_LIMITED(m_logLimiter, L"points", rdhelper::LogLevel::Warning,
                       L"QtWhiteboardOverlay: a path has too many points, the point is dropped");
        return true;
    }
    form->path.lineTo(point.x, point.y);
    return true;
}

void QtWhiteboardOverlay::EndPathWithPoint(OverlayPoint point, const std::wstring& participant)
{
    if (Form* form = Current(participant, Kind::Path)) {
        // A full path loses its last point without a log line, but is closed all the same.
        if (form->path.elementCount() < kMaxPathPoints)
            form->path.lineTo(point.x, point.y);
        form->open = false;
    }
}

void QtWhiteboardOverlay::StartShape(Kind kind, OverlayPoint point, double lineWidth, const OverlayColor& lineColor,
                                     const OverlayColor& fillColor, const std::wstring& participant)
{
    Form* form = Begin(participant, kind);
    if (!form)
        return;
    form->pen = MakePen(lineWidth, lineColor);
    form->fill = MakeColor(fillColor);
    // Both corners start at the same point, so the shape has no extent until the first change.
    form->start = form->span = QPointF(point.x, point.y);
}

void QtWhiteboardOverlay::ChangeShape(Kind kind, OverlayPoint point, OverlayPoint startPoint,
                                      const std::wstring& participant)
{
    // A change brings both corners, so the start can move as well. One that arrives after the end,
    // or for another kind of form, is ignored.
    if (Form* form = Current(participant, kind)) {
        form->start = QPointF(startPoint.x, startPoint.y);
        form->span = QPointF(point.x, point.y);
    }
}

void QtWhiteboardOverlay::EndShape(Kind kind, const std::wstring& participant)
{
    if (Form* form = Current(participant, kind))
        form->open = false;
}

void QtWhiteboardOverlay::StartRectangleWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor,
                                                  OverlayColor fillColor, const std::wstring& participant)
{
    StartShape(Kind::Rectangle, point, lineWidth, lineColor, fillColor, participant);
}

void QtWhiteboardOverlay::ChangeRectangleWithPoint(OverlayPoint point, OverlayPoint startPoint,
                                                   const std::wstring& participant)
{
    ChangeShape(Kind::Rectangle, point, startPoint, participant);
}

void QtWhiteboardOverlay::EndRectangleWithParticipantIdentifier(const std::wstring& participant)
{
    EndShape(Kind::Rectangle, participant);
}

void QtWhiteboardOverlay::StartEllipseWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor,
                                                OverlayColor fillColor, const std::wstring& participant)
{
    StartShape(Kind::Ellipse, point, lineWidth, lineColor, fillColor, participant);
}

void QtWhiteboardOverlay::ChangeEllipseWithPoint(OverlayPoint point, OverlayPoint startPoint,
                                                 const std::wstring& participant)
{
    ChangeShape(Kind::Ellipse, point, startPoint, participant);
}

void QtWhiteboardOverlay::EndEllipseWithParticipantIdentifier(const std::wstring& participant)
{
    EndShape(Kind::Ellipse, participant);
}

void QtWhiteboardOverlay::StartTextForm(Kind kind, OverlayPoint point, const OverlayFont& font,
                                        const OverlayColor& color, const std::wstring& participant)
{
    Form* form = Begin(participant, kind);
    if (!form)
        return;
    form->font = MapFont(font);
    // This pen colours the letters and, for a bubble, draws the outline too.
    form->pen = QPen(MakeColor(color));
    form->start = form->span = QPointF(point.x, point.y);
}

void QtWhiteboardOverlay::StartTextAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                                           const std::wstring& participant)
{
    StartTextForm(Kind::Text, point, font, color, participant);
}

bool QtWhiteboardOverlay::AppendText(const std::wstring& text, const std::wstring& participant)
{
    Form* form = Current(participant, Kind::Text);
    if (!form)
        return false;
    // Replaces the text instead of extending it: "ab" followed by "c" leaves "c". The caller has
    // to pass the whole text each time.
    form->text = BoundedText(text);
    return true;
}

void QtWhiteboardOverlay::EndTextWithParticipantIdentifier(const std::wstring& participant)
{
    if (Form* form = Current(participant, Kind::Text))
        form->open = false;
}

void QtWhiteboardOverlay::StartTextBubbleAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                                                 const std::wstring& participant)
{
    StartTextForm(Kind::Bubble, point, font, color, participant);
}

bool QtWhiteboardOverlay::AppendTextToBubble(const std::wstring& text, const std::wstring& participant)
{
    Form* form = Current(participant, Kind::Bubble);
    if (!form)
        return false;
    form->text = BoundedText(text);
    return true;
}

void QtWhiteboardOverlay::EndTextBubbleAtPoint(OverlayPoint point, const std::wstring& participant)
{
    if (Form* form = Current(participant, Kind::Bubble)) {
        // The end point becomes the tip of the tail. Until then it equals the start, and the
        // bubble is drawn without a tail.
        form->span = QPointF(point.x, point.y);
        form->open = false;
    }
}

void QtWhiteboardOverlay::PaintForm(QPainter& painter, const Form& form)
{
    painter.setPen(form.pen);
    painter.setBrush(form.fill.isValid() ? QBrush(form.fill) : QBrush(Qt::NoBrush));
    switch (form.kind) {
    case Kind::Path:
        // Without this a brush would fill the area that a curved stroke encloses.
        painter.setBrush(Qt::NoBrush);
        if (form.erase) {
            // Clear makes the target's pixels transparent, whatever drew them, so the painter
            // should work on a layer of its own, as in Render. The mode has to go back to
            // SourceOver, or the forms that follow would erase as well.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.drawPath(form.path);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            painter.drawPath(form.path);
        }
        break;
    case Kind::Rectangle:
        painter.drawRect(Spanned(form.start, form.span));
        break;
    case Kind::Ellipse:
        painter.drawEllipse(Spanned(form.start, form.span));
        break;
    case Kind::Text:
        painter.setFont(form.font);
        // The point is the left end of the text's baseline, so the letters stand above it.
        painter.drawText(form.start, form.text);
        break;
    case Kind::Bubble: {
        painter.setFont(form.font);
        const QFontMetricsF metrics(form.font);
        // The metrics give a box relative to the baseline, of which only the size matters here, as
        // the next step centres it on the start point. A text measuring 40 by 14 gets a box of 52
        // by 26.
        QRectF box = metrics.boundingRect(form.text).adjusted(-kBubblePadding, -kBubblePadding, kBubblePadding,
                                                              kBubblePadding);
        box.moveCenter(form.start);
        QPainterPath bubble;
        bubble.addRoundedRect(box, kBubbleRadius, kBubbleRadius);
        if (form.span != form.start) {
            QPainterPath tail;
            // The tail is a triangle whose 12-wide base lies at the bubble's centre and whose tip
            // is the end point. A tip inside the box therefore does not show.
            tail.moveTo(form.start.x() - kTailWidth / 2, form.start.y());
            tail.lineTo(form.span);
            tail.lineTo(form.start.x() + kTailWidth / 2, form.start.y());
            tail.closeSubpath();
            // Merged into one outline, so that no line is drawn where the tail meets the box.
            bubble = bubble.united(tail);
        }
        // White at alpha 204 (255 * 0.8), the same transparency as the other forms; it replaces
        // the brush set at the top.
        painter.setBrush(QColor(255, 255, 255, int(255 * kFormAlpha)));
        painter.drawPath(bubble);
        painter.drawText(box, Qt::AlignCenter, form.text);
        break;
    }
    }
}

void QtWhiteboardOverlay::Paint(QPainter& painter) const
{
    // Each form leaves its pen, brush and font on the painter; the caller gets its own state back
    // at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Form& form : m_forms)
        PaintForm(painter, form);
    painter.restore();
}

QImage QtWhiteboardOverlay::Render() const
{
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be filled before anything is blended onto
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Paint(painter);
    return image;
}

} // namespace rdgui
