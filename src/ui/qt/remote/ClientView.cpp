#include "ui/qt/remote/ClientView.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/remote/ImageBufferQImage.h"
#include "ui/qt/remote/QtCursorConversion.h"
#include "ui/qt/remote/QtKeyEventAdapter.h"
#include "ui/qt/remote/QtMouseEventWrapper.h"
#include "gui/host/Keyboard.h"
#include "ui/remote/ClientViewMediating.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/ImageBufferProcessing.h"
#include "ui/remote/MouseEventWrapper.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace rdgui {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;

bool IsPositiveSize(const NSSize& size) { return size.width > 0 && size.height > 0; }

NSRect Grown(const NSRect& rect, float by)
{
    return NSRect{NSPoint{rect.origin.x - by, rect.origin.y - by},
                  NSSize{rect.size.width + 2 * by, rect.size.height + 2 * by}};
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Qt's raster engine hands a fill of more than about 90 rows to its thread pool, whose hand-overs
// ThreadSanitizer cannot see inside the uninstrumented library. That build draws the picture in
// bands of 64 rows, each the same drawing under a clip, so that Qt fills on this thread and the
// pixels stay the same; other builds keep Qt's threads.
void DrawPicture(QPainter& painter, const QRectF& target, const QImage& picture)
{
    const auto draw = [&] {
        if (target.size() == QSizeF(picture.size()))
            painter.drawImage(target.topLeft(), picture);
        else
            painter.drawImage(target, picture);
    };
    if (!kThreadSanitizer) {
        draw();
        return;
    }
    constexpr int kBandRows = 64;
    const QRect area = target.toAlignedRect();
    for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
        painter.save();
        painter.setClipRect(QRect(area.left(), top, area.width(), std::min(kBandRows, area.bottom() + 1 - top)),
                            Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

// Runs the function later on the main thread, from any thread.
void PostToMainThread(std::function<void()> function)
{
    if (CMainThreadCall::Post(function))
        return;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
}

// What the mediator holds: the widget may go first with its window, and the calls then do nothing.
class ClientViewHandle : public IClientView {
public:
    explicit ClientViewHandle(ClientView* view) : m_view(view) {}
    ~ClientViewHandle() override { delete m_view.data(); }

    void SetMediator(ClientViewMediating* mediator) override
    {
        if (m_view)
            m_view->SetMediator(mediator);
    }
    ClientViewMediating* GetMediator() const override { return m_view ? m_view->GetMediator() : nullptr; }
    void SetNeedsDisplayInRect(const NSRect& rect) override
    {
        if (m_view)
            m_view->SetNeedsDisplayInRect(rect);
    }
    void SetNeedsDisplay() override
    {
        if (m_view)
            m_view->SetNeedsDisplay();
    }
    void SetCursor(std::shared_ptr<const ClientViewCursor> cursor, bool changeMouseCursor) override
    {
        if (m_view)
            m_view->SetCursor(std::move(cursor), changeMouseCursor);
    }
    void SetServerCursorPosition(const NSPoint& point) override
    {
        if (m_view)
            m_view->SetServerCursorPosition(point);
    }
    void SelectingSingleWindowChanged() override
    {
        if (m_view)
            m_view->SelectingSingleWindowChanged();
    }
    int64_t WindowNumber() const override { return m_view ? m_view->WindowNumber() : 0; }
    float AspectRatio() const override { return m_view ? m_view->AspectRatio() : 1; }
    void* NativeWidget() const override { return static_cast<QWidget*>(m_view.data()); }

private:
    QPointer<ClientView> m_view;
};

} // namespace

ClientView::ClientView(const NSRect& frame, bool wantsAutolayout, QWidget* parent)
    : QWidget(parent), m_wantsAutolayout(wantsAutolayout), m_self(std::make_shared<ClientView*>(this)),
      m_bounds{NSPoint{}, frame.size}
{
    setObjectName(QStringLiteral("ClientView"));
    // Every pixel is drawn from the buffer; what is not redrawn keeps its last picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    if (m_wantsAutolayout) {
        // Shrinks easily, does not grow past the remote screen's size.
        QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    setGeometry(QRect(int(frame.origin.x), int(frame.origin.y), std::max(0, int(frame.size.width)),
                      std::max(0, int(frame.size.height))));
}

ClientView::~ClientView()
{
    delete m_hudView.data();
    SetMediator(nullptr);
    m_self.reset();
}

void ClientView::Register()
{
    IClientView::RegisterFactory([](const NSRect& frame, bool wantsAutolayout) -> std::shared_ptr<IClientView> {
        if (!QApplication::instance())
            return nullptr;
        return std::make_shared<ClientViewHandle>(new ClientView(frame, wantsAutolayout));
    });
}

void ClientView::SetMediator(ClientViewMediating* mediator)
{
    if (mediator == m_mediator)
        return;
    m_sizeConnection.disconnect();
    m_mediator = mediator;
    if (!m_mediator)
        return;
    if (ImageBufferProcessing* processor = m_mediator->GetImageBufferProcessor()) {
        const std::weak_ptr<ClientView*> self = m_self;
        // The panel sets the size on its decoding thread; one reaction outstanding at a time, and
        // it reads the size then.
        m_sizeConnection = processor->ConnectSizeChanged(
            [self, posted = std::make_shared<std::atomic<bool>>(false)](const NSSize&) {
                if (posted->exchange(true))
                    return;
                PostToMainThread([self, posted] {
                    posted->store(false);
                    if (const std::shared_ptr<ClientView*> view = self.lock())
                        (*view)->ImageSizeChanged();
                });
            });
    }
    UpdateBounds();
    UpdateConstraints();
}

void ClientView::ImageSizeChanged()
{
    UpdateBounds();
    UpdateConstraints();
    updateGeometry();
    update();
}

void ClientView::SetNeedsDisplayInRect(const NSRect& rect)
{
    const QRectF area = WidgetRectFromView(rect);
    if (!area.isValid())
        return;
    // Whole widget pixels that cover the rectangle.
    const int left = int(std::floor(area.left()));
    const int top = int(std::floor(area.top()));
    const int right = int(std::ceil(area.right()));
    const int bottom = int(std::ceil(area.bottom()));
    update(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
}

void ClientView::SetNeedsDisplay() { update(); }

void ClientView::SetCursor(std::shared_ptr<const ClientViewCursor> cursor, bool changeMouseCursor)
{
    if (cursor)
        m_serverCursorRect.size = NSSize{float(cursor->width), float(cursor->height)};
    // The panel hands the same image again with every move.
    if (cursor != m_serverCursor)
        m_serverCursorImage = cursor ? CursorQImage(*cursor) : QImage();
    m_serverCursor = cursor;
    if (changeMouseCursor && cursor == m_currentCursor)
        return;
    if (changeMouseCursor)
        SetCurrentCursor(std::move(cursor));
}

void ClientView::SetServerCursorPosition(const NSPoint& point)
{
    const float imageHeight = m_bounds.size.height;
    m_serverCursorRect.origin = NSPoint{point.x, imageHeight - point.y - m_serverCursorRect.size.height};
    SetNeedsDisplayInRect(m_lastServerCursorRect);
    SetNeedsDisplayInRect(m_serverCursorRect);
    m_lastServerCursorRect = Grown(m_serverCursorRect, 1);
}

void ClientView::SelectingSingleWindowChanged()
{
    const bool selecting = m_mediator && m_mediator->IsSelectingSingleWindow();
    SetCurrentCursor(selecting ? CrossHair() : m_serverCursor);
}

const std::shared_ptr<const ClientViewCursor>& ClientView::CrossHair()
{
    static const auto crossHair = std::make_shared<const ClientViewCursor>();
    return crossHair;
}

bool ClientView::IsCrossHair(const std::shared_ptr<const ClientViewCursor>& cursor) { return cursor == CrossHair(); }

void ClientView::SetCurrentCursor(std::shared_ptr<const ClientViewCursor> cursor)
{
    m_currentCursor = std::move(cursor);
    if (!m_currentCursor) {
        unsetCursor();
    } else if (IsCrossHair(m_currentCursor)) {
        setCursor(Qt::CrossCursor);
    } else {
        if (CursorQImage(*m_currentCursor).isNull())
            unsetCursor();
        else
            setCursor(CursorQCursor(*m_currentCursor));
    }
}

int64_t ClientView::WindowNumber() const
{
    // Asked without making a native window for it.
    const QWidget* top = window();
    return top && top->windowHandle() ? int64_t(top->winId()) : 0;
}

void ClientView::UpdateBounds()
{
    if (!(std::fabs(float(width())) >= kEpsilon && std::fabs(float(height())) >= kEpsilon) || !m_mediator)
        return;
    const ImageBufferProcessing* processor = m_mediator->GetImageBufferProcessor();
    if (!processor)
        return;
    const NSSize size = processor->Size();
    if (IsPositiveSize(size))
        m_bounds = NSRect{NSPoint{}, size};
}

NSSize ClientView::IntrinsicContentSize() const
{
    const ImageBufferProcessing* processor = m_mediator ? m_mediator->GetImageBufferProcessor() : nullptr;
    return processor ? processor->Size() : NSSize{};
}

float ClientView::AspectRatio() const { return width() > 0.5f ? float(width()) / float(height()) : 1; }

void ClientView::UpdateConstraints()
{
    if (!m_wantsAutolayout)
        return;
    const NSSize size = IntrinsicContentSize();
    if (IsPositiveSize(size))
        AspectRatioConstraints(size.width, size.height);
}

void ClientView::AspectRatioConstraints(float width, float height)
{
    m_aspectRatioConstraint = width > 0.25f && height > 0.25f ? width / height : 1.0f;
    updateGeometry();
}

QWidget* ClientView::HudView()
{
    if (!m_hudView && parentWidget()) {
        m_hudView = new QWidget(parentWidget());
        m_hudView->setObjectName(QStringLiteral("RDHUDView"));
        m_hudView->setGeometry(QRect());
    }
    return m_hudView.data();
}

QSize ClientView::sizeHint() const
{
    const NSSize size = IntrinsicContentSize();
    if (!IsPositiveSize(size))
        return QWidget::sizeHint();
    return QSize(int(size.width), int(size.height));
}

bool ClientView::hasHeightForWidth() const { return m_wantsAutolayout && m_aspectRatioConstraint.has_value(); }

int ClientView::heightForWidth(int width) const
{
    if (!hasHeightForWidth())
        return QWidget::heightForWidth(width);
    return int(std::lround(float(width) / *m_aspectRatioConstraint));
}

NSPoint ClientView::ViewPointFromWidget(const QPointF& point) const
{
    const double sx = width() > 0 ? double(m_bounds.size.width) / width() : 1;
    const double sy = height() > 0 ? double(m_bounds.size.height) / height() : 1;
    return NSPoint{float(point.x() * sx), float(double(m_bounds.size.height) - point.y() * sy)};
}

NSRect ClientView::ViewRectFromWidget(const QRectF& rect) const
{
    const double sx = width() > 0 ? double(m_bounds.size.width) / width() : 1;
    const double sy = height() > 0 ? double(m_bounds.size.height) / height() : 1;
    return NSRect{NSPoint{float(rect.left() * sx), float(double(m_bounds.size.height) - rect.bottom() * sy)},
                  NSSize{float(rect.width() * sx), float(rect.height() * sy)}};
}

QRectF ClientView::WidgetRectFromView(const NSRect& rect) const
{
    if (!(m_bounds.size.width > 0) || !(m_bounds.size.height > 0))
        return QRectF();
    const double sx = width() / double(m_bounds.size.width);
    const double sy = height() / double(m_bounds.size.height);
    const double top = double(m_bounds.size.height) - (double(rect.origin.y) + rect.size.height);
    return QRectF(rect.origin.x * sx, top * sy, rect.size.width * sx, rect.size.height * sy);
}

void ClientView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const QRect& dirty : event->region())
        DrawRect(painter, dirty);
    // Independently of the lock: the partner's cursor over the picture.
    if (m_mediator && m_mediator->IsShowRemoteCursor() && m_serverCursor && !m_serverCursorImage.isNull())
        painter.drawImage(WidgetRectFromView(m_serverCursorRect), m_serverCursorImage);
}

void ClientView::DrawRect(QPainter& painter, const QRect& dirty)
{
    ImageBufferProcessing* processor = m_mediator ? m_mediator->GetImageBufferProcessor() : nullptr;
    if (!processor)
        return;
    if (!processor->TryLock()) {
        // The decoding thread holds the buffer: this part is drawn again soon, not waited for.
        m_missedPaint += dirty;
        if (!m_missedPaintPosted) {
            m_missedPaintPosted = true;
            PostToMainThread([self = std::weak_ptr<ClientView*>(m_self)] {
                if (const std::shared_ptr<ClientView*> view = self.lock()) {
                    ClientView* const widget = *view;
                    widget->m_missedPaintPosted = false;
                    widget->update(std::exchange(widget->m_missedPaint, QRegion()));
                }
            });
        }
        return;
    }
    const std::optional<ImageBufferImage> image = processor->CopyImageInRect(ViewRectFromWidget(QRectF(dirty)));
    if (!image) {
        processor->Unlock();
        painter.fillRect(dirty, Qt::black);
        return;
    }
    const QImage picture = QImageOverImageBufferImage(*image);
    const QRectF target = WidgetRectFromView(image->actualRect);
    if (!target.contains(QRectF(dirty)))
        // Past the remote screen's edge: black, not the previous picture.
        painter.fillRect(dirty, Qt::black);
    DrawPicture(painter, target, picture);
    processor->Unlock();
}

void ClientView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateBounds();
}

void ClientView::GeneralMouseEvent(const MouseEvent& event)
{
    if (!m_mediator)
        return;
    const NSSize resolution = m_mediator->GetRemoteNativeResolution();
    MouseEventWrapper wrapper = QtMouseEventWrapper::Wrap(event, resolution);
    if (wrapper.shouldFire) {
        m_mediator->ForwardMouseEventWrapper(wrapper);
        if (wrapper.simulatesRightClick && m_mediator) {
            // One control-click: a right press, the control key's release, a right release.
            QtMouseEventWrapper::PerformControlKeyUpInView(wrapper, this);
            MouseEventWrapper release = wrapper.Copy();
            release.pressed = false;
            if (m_mediator)
                m_mediator->ForwardMouseEventWrapper(release);
        }
    } else if (m_lastEventEdge == MouseEventWrapper::kEdgeNone && wrapper.edge != MouseEventWrapper::kEdgeNone) {
        // Leaving the remote screen: once onto its border, then nothing until the pointer is back.
        wrapper.UpdateEdgePointWithResolution(resolution);
        m_mediator->ForwardMouseEventWrapper(wrapper);
    }
    m_lastEventEdge = wrapper.edge;
}

void ClientView::HandleMouseEvent(const QMouseEvent& event)
{
    GeneralMouseEvent(QtMouseEventWrapper::FromMouseEvent(event, ViewPointFromWidget(event.position())));
}

void ClientView::mousePressEvent(QMouseEvent* event) { HandleMouseEvent(*event); }

void ClientView::mouseReleaseEvent(QMouseEvent* event) { HandleMouseEvent(*event); }

void ClientView::mouseDoubleClickEvent(QMouseEvent* event) { HandleMouseEvent(*event); }

void ClientView::mouseMoveEvent(QMouseEvent* event) { HandleMouseEvent(*event); }

void ClientView::wheelEvent(QWheelEvent* event)
{
    GeneralMouseEvent(QtMouseEventWrapper::FromWheelEvent(*event, ViewPointFromWidget(event->position())));
}

void ClientView::HandleKeyEvent(QKeyEvent& event)
{
    const std::shared_ptr<Keyboard> keyboard = m_mediator ? m_mediator->GetKeyboard() : nullptr;
    if (keyboard && ForwardKeyEvent(*keyboard, event, WindowNumber()))
        event.accept();
    else
        event.ignore();
}

void ClientView::keyPressEvent(QKeyEvent* event) { HandleKeyEvent(*event); }

void ClientView::keyReleaseEvent(QKeyEvent* event) { HandleKeyEvent(*event); }

bool ClientView::focusNextPrevChild(bool next)
{
    // With a partner, Tab is the partner's key, not a move of the focus.
    return m_mediator ? false : QWidget::focusNextPrevChild(next);
}

} // namespace rdgui
