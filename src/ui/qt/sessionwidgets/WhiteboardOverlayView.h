// The whiteboard overlay's store of forms and their drawing: every participant's forms under
// identifiers "<participant key>-<counter>", kept per monitor in the order they began, drawn for
// the current monitor only. The command renderer starts, changes and ends forms through the
// overlay view interface; the overlay window paints what Paint draws. What partners can make it
// keep is bounded: beyond the bounds the oldest forms go, further points are dropped, texts are
// cut and new participants are refused. The finished forms at the start of the drawing order are
// kept drawn in an image of their own, so a redraw paints them at the cost of one image and draws
// only what follows. Main thread only.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "ui/qt/sessionwidgets/WhiteboardShapes.h"
#include "ui/sessionwidgets/WhiteboardOverlay.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPainter;

namespace rdgui {

class WhiteboardOverlayView : public IWhiteboardOverlayView {
public:
    // Drawings are a little transparent, so that the screen shows through.
    static constexpr double kFormAlpha = 0.8;
    static constexpr std::size_t kMaxForms = 10000;
    static constexpr std::size_t kMaxFormsPerParticipant = 2000;
    static constexpr std::size_t kMaxParticipants = 64;
    static constexpr int kMaxPathPoints = 10000;
    static constexpr int kMaxTextLength = 4096;
    // The strokes' points in all: the other bounds together would let partners make it keep a
    // hundred million of them.
    static constexpr std::size_t kMaxPointsInAll = 1000000;

    // Told what to redraw; an empty rectangle means the whole view.
    using Redraw = std::function<void(const QRectF&)>;

    explicit WhiteboardOverlayView(QSize size) : m_size(size) {}

    void SetRedraw(Redraw redraw) { m_redraw = std::move(redraw); }
    QSize Size() const { return m_size; }
    // The overlay now covers a monitor of another size; the forms stay.
    void SetSize(QSize size);
    int CurrentMonitor() const { return m_currentMonitor; }
    void SetCurrentMonitor(int monitor);

    // Every form of the current monitor, later over earlier.
    void Paint(QPainter& painter) const;
    // The drawing on a transparent ARGB32 premultiplied image of the view's size; null while the
    // size is empty.
    QImage Render() const;

    // Removes every form and counter of every monitor.
    void Clear();
    // Freezes every text and bubble of every monitor; the counters stay.
    void DeactivateTextInput();

    // The current monitor's identifiers in drawing order, and its form under one.
    std::vector<QString> CurrentSortedIdentifiers() const;
    const WhiteboardForm* FormForKey(const QString& identifier) const;
    // The participant's current identifier; empty before its first form.
    QString CurrentIdentifier(const std::wstring& participant) const;
    std::size_t FormCount() const;
    // The points of every stroke of every monitor.
    std::size_t PointCount() const { return m_points; }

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

    // A colour of the overlay interface as the forms draw it, at kFormAlpha; none stays none.
    static std::optional<QColor> FormColor(const OverlayColor& color);
    // The family that stands in for a table's typeface (the system font: DejaVu Sans); a size
    // that is not positive gives the font's default size.
    static QFont MapFont(const OverlayFont& font);

private:
    struct Allocated {
        int monitor;
        QString identifier;
    };
    using FormTable = std::map<QString, std::unique_ptr<WhiteboardForm>>;

    // The participant's next identifier, appended to the current monitor's order; empty when the
    // participant is refused.
    QString NextIdentifier(const std::wstring& participant);
    void SetForm(const QString& identifier, std::unique_ptr<WhiteboardForm> form);
    template <class Form>
    Form* CurrentForm(const std::wstring& participant);
    void StartShape(std::unique_ptr<WhiteboardBezierPath> shape, OverlayPoint point, double lineWidth,
                    const OverlayColor& lineColor, const OverlayColor& fillColor, const std::wstring& participant);
    template <class Text>
    bool SetText(const std::wstring& text, const std::wstring& participant);
    void DropOldest(std::deque<Allocated>& from);
    void Forget(const Allocated& allocated);
    // Counts a stroke's new point; beyond the bound the oldest forms go, perhaps that stroke too.
    void AddPoint();
    void RedrawAll() const;
    void RedrawRect(const QRectF& rect) const;
    // Draws the finished forms that follow the cached ones into the cache; the number cached.
    std::size_t UpdateCache(const std::vector<QString>& order, const FormTable& table) const;
    void InvalidateCache() const { m_cacheValid = false; }

    QSize m_size;
    int m_currentMonitor = 0;
    std::map<int, std::vector<QString>> m_sortedIdentifiers;
    std::map<QString, long> m_counters;
    std::map<int, FormTable> m_forms;
    // Every identifier given out, oldest first: in all, and per participant.
    std::deque<Allocated> m_allocated;
    std::map<QString, std::deque<Allocated>> m_allocatedBy;
    std::size_t m_points = 0;
    Redraw m_redraw;
    // The current monitor's first m_cachedCount identifiers drawn, all of them finished forms.
    mutable QImage m_cache;
    mutable std::size_t m_cachedCount = 0;
    mutable bool m_cacheValid = false;
    rdhelper::LogRepeatLimiter m_logLimiter{[] { return std::wstring(L"WhiteboardOverlayView"); }};
};

} // namespace rdgui
