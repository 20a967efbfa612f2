// The whiteboard's drawings drawn with QPainter: every stroke, shape and text that the command
// renderer starts, changes and ends, kept per participant while open and drawn in the order they
// began. The tables' macOS typefaces are drawn with their DejaVu counterparts. What a partner can
// make this side hold is bounded: beyond the bounds the oldest forms go, further points are
// dropped, texts are cut and new participants are refused. Main thread only.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "ui/sessionwidgets/WhiteboardOverlay.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QSize>

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <string>

class QPainter;

namespace rdgui {

class QtWhiteboardOverlay : public IWhiteboardOverlayView {
public:
    // Drawings are a little transparent, so that the screen shows through.
    static constexpr double kFormAlpha = 0.8;
    // Bounds on what the partners' commands make this side keep and paint on every frame.
    static constexpr std::size_t kMaxForms = 10000;
    static constexpr std::size_t kMaxFormsPerParticipant = 2000;
    static constexpr std::size_t kMaxParticipants = 64;
    static constexpr int kMaxPathPoints = 10000;
    static constexpr std::size_t kMaxTextLength = 4096;

    explicit QtWhiteboardOverlay(QSize size) : m_size(size) {}

    // The family that stands in for a table's typeface (the system font: DejaVu Sans); a size
    // that is not positive gives the font's default size.
    static QFont MapFont(const OverlayFont& font);
    // The pen of a width: one that is not positive draws the thinnest line.
    static QPen MakePen(double lineWidth, const OverlayColor& color);
    static QColor MakeColor(const OverlayColor& color);

    // Every form, later over earlier; an eraser stroke clears what lies under it.
    void Paint(QPainter& painter) const;
    // The drawings on a transparent image of the overlay's size.
    QImage Render() const;
    std::size_t FormCount() const { return m_forms.size(); }

    void StartPathWithPoint(OverlayPoint point, double lineWidth, OverlayColor color, const std::wstring& participant,
                            bool erase) override;
    bool AppendToPathWithPoint(OverlayPoint point, const std::wstring& participant) override;
    void EndPathWithPoint(OverlayPoint point, const std::wstring& participant) override;
    void StartRectangleWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor, OverlayColor fillColor,
                                 const std::wstring& participant) override;
    void ChangeRectangleWithPoint(OverlayPoint point, OverlayPoint startPoint, const std::wstring& participant) override;
    void EndRectangleWithParticipantIdentifier(const std::wstring& participant) override;
    void StartEllipseWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor, OverlayColor fillColor,
                               const std::wstring& participant) override;
    void ChangeEllipseWithPoint(OverlayPoint point, OverlayPoint startPoint, const std::wstring& participant) override;
    void EndEllipseWithParticipantIdentifier(const std::wstring& participant) override;
    void StartTextAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                          const std::wstring& participant) override;
    bool AppendText(const std::wstring& text, const std::wstring& participant) override;
    void EndTextWithParticipantIdentifier(const std::wstring& participant) override;
    void StartTextBubbleAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                                const std::wstring& participant) override;
    bool AppendTextToBubble(const std::wstring& text, const std::wstring& participant) override;
    void EndTextBubbleAtPoint(OverlayPoint point, const std::wstring& participant) override;

private:
    enum class Kind { Path, Rectangle, Ellipse, Text, Bubble };
    struct Form {
        Kind kind;
        bool open = true;
        bool erase = false;
        QPen pen;
        QColor fill;
        QPainterPath path;
        QPointF start;
        QPointF span;
        QFont font;
        QString text;
        std::wstring participant;
    };
    using FormList = std::list<Form>;

    // Null when the participant is refused.
    Form* Begin(const std::wstring& participant, Kind kind);
    void DropOldestOf(const std::wstring& participant);
    QString BoundedText(const std::wstring& text);
    // The participant's form of that kind while it is open.
    Form* Current(const std::wstring& participant, Kind kind);
    // The open shape of that kind spans from its start to the point now; an end closes it.
    void ChangeShape(Kind kind, OverlayPoint point, OverlayPoint startPoint, const std::wstring& participant);
    void EndShape(Kind kind, const std::wstring& participant);
    void StartShape(Kind kind, OverlayPoint point, double lineWidth, const OverlayColor& lineColor,
                    const OverlayColor& fillColor, const std::wstring& participant);
    void StartTextForm(Kind kind, OverlayPoint point, const OverlayFont& font, const OverlayColor& color,
                       const std::wstring& participant);
    static void PaintForm(QPainter& painter, const Form& form);

    QSize m_size;
    FormList m_forms;
    // Each participant's forms, oldest first: the last is its current one.
    std::map<std::wstring, std::deque<FormList::iterator>> m_owned;
    rdhelper::LogRepeatLimiter m_logLimiter{[] { return std::wstring(L"QtWhiteboardOverlay"); }};
};

} // namespace rdgui
