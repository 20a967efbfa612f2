// The remote screen of an outgoing remote-control session: draws the dirty rectangles straight
// from the panel's locked front buffer (through its mediator's image processor) and the partner's
// cursor, and turns local mouse and key events into the partner's input. View coordinates (buffer
// pixels, y upwards) are the mediator's; the conversion to and from the widget's pixels (y
// downwards, scaled to the widget's size) happens here only. Main thread only.
#pragma once

#include "screen/NSGeometry.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace rdgui {

class ClientViewMediating;
struct RemoteCursorImage;
using ClientViewCursor = RemoteCursorImage;
struct MouseEvent;

class ClientView : public QWidget {
public:
    ClientView(const NSRect& frame, bool wantsAutolayout, QWidget* parent = nullptr);
    ~ClientView() override;

    // Registers the factory behind IClientView::Make.
    static void Register();

    void SetMediator(ClientViewMediating* mediator);
    ClientViewMediating* GetMediator() const { return m_mediator; }

    void SetNeedsDisplayInRect(const NSRect& rect);
    void SetNeedsDisplay();
    void SetCursor(std::shared_ptr<const ClientViewCursor> cursor, bool changeMouseCursor);
    void SetServerCursorPosition(const NSPoint& point);
    void SelectingSingleWindowChanged();
    int64_t WindowNumber() const;

    // The view's coordinate system: the processor's size, origin at 0.
    NSRect Bounds() const { return m_bounds; }
    void UpdateBounds();
    NSSize IntrinsicContentSize() const;
    float AspectRatio() const;
    // The width-to-height ratio that the layout keeps, with autolayout.
    std::optional<float> AspectRatioConstraint() const { return m_aspectRatioConstraint; }
    void AspectRatioConstraints(float width, float height);
    bool WantsAutolayout() const { return m_wantsAutolayout; }

    NSRect ServerCursorRect() const { return m_serverCursorRect; }
    NSRect LastServerCursorRect() const { return m_lastServerCursorRect; }
    std::shared_ptr<const ClientViewCursor> ServerCursor() const { return m_serverCursor; }
    // The partner's cursor, the cross-hair (IsCrossHair) or none.
    std::shared_ptr<const ClientViewCursor> CurrentCursor() const { return m_currentCursor; }
    static bool IsCrossHair(const std::shared_ptr<const ClientViewCursor>& cursor);
    uint32_t LastEventEdge() const { return m_lastEventEdge; }
    // The overlay, made in the superview on first use; null while the view has no superview.
    QWidget* HudView();

    NSPoint ViewPointFromWidget(const QPointF& point) const;
    NSRect ViewRectFromWidget(const QRectF& rect) const;
    QRectF WidgetRectFromView(const NSRect& rect) const;

    // The common handler of every mouse event over the view.
    void GeneralMouseEvent(const MouseEvent& event);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Keys go to the partner through the session's keyboard, Tab included.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    static const std::shared_ptr<const ClientViewCursor>& CrossHair();
    void SetCurrentCursor(std::shared_ptr<const ClientViewCursor> cursor);
    // The processor's size changed: lay out again and redraw.
    void ImageSizeChanged();
    void UpdateConstraints();
    void DrawRect(class QPainter& painter, const QRect& dirty);
    void HandleMouseEvent(const class QMouseEvent& event);
    void HandleKeyEvent(class QKeyEvent& event);

    const bool m_wantsAutolayout;
    ClientViewMediating* m_mediator = nullptr;
    boost::signals2::scoped_connection m_sizeConnection;
    // What paints drew nothing of while the decoding thread held the buffer, asked for again by
    // one posted update.
    QRegion m_missedPaint;
    bool m_missedPaintPosted = false;
    // Posted reactions hold it weakly: they do nothing once the view is gone.
    std::shared_ptr<ClientView*> m_self;
    NSRect m_bounds;
    std::optional<float> m_aspectRatioConstraint;
    std::shared_ptr<const ClientViewCursor> m_currentCursor;
    std::shared_ptr<const ClientViewCursor> m_serverCursor;
    QImage m_serverCursorImage;
    NSRect m_serverCursorRect;
    NSRect m_lastServerCursorRect;
    uint32_t m_lastEventEdge = 0;
    QPointer<QWidget> m_hudView;
};

} // namespace rdgui
