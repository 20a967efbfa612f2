#include "gui/widgets/BackMonitorWidget.h"

#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/BackMonitorMediator.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ImageBufferProcessor.h"

namespace rdgui {

BackMonitorWidget::BackMonitorWidget(const std::shared_ptr<IControl>& control, bool collapsed)
    : RDWidgetViewBridge(control, 0, collapsed)
{
}

std::shared_ptr<RDWidgetMediator> BackMonitorWidget::CreateMediator()
{
    auto self = std::dynamic_pointer_cast<BackMonitorWidget>(LockViewSelf());
    if (!self)
        throw std::bad_weak_ptr();
    return std::make_shared<BackMonitorMediator>(LockViewSelf(), self);
}

std::shared_ptr<BackMonitorMediator> BackMonitorWidget::GetBackMonitorMediator() const
{
    return std::dynamic_pointer_cast<BackMonitorMediator>(GetMediator());
}

std::wstring BackMonitorWidget::GetTitle() const
{
    return GetLocalizedWString(L"IDS_WIDGET_BACKMONITOR_TITLE");
}

void BackMonitorWidget::OnScreenParameters(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool,
                                           bool sendSize)
{
    const auto session = GetFirstSession();
    const auto mediator = GetBackMonitorMediator();
    const NSSize best = mediator ? mediator->BestSizeForImageSize({float(width), float(height)}, bitsPerPixel)
                                 : NSSize{};
    if (!session || !mediator)
        return;
    const uint32_t sessionId = session->GetSessionID();
    BackMonitorMediator::ScreenUpdate update = [bitsPerPixel, width, height, sessionId, sendSize](BackMonitorMediator& m) {
        m.ApplyScreenParameters(bitsPerPixel, width, height, sessionId, sendSize);
    };
    if (best.width == 0 && best.height == 0) {
        // No width yet: the update waits for the view to report one.
        mediator->SetDesktopUpdateCallback(std::move(update));
        return;
    }
    const std::weak_ptr<BackMonitorMediator> weak = mediator;
    CMainThreadCall::Post([weak, update = std::move(update)] {
        if (const auto alive = weak.lock())
            update(*alive);
    });
}

void BackMonitorWidget::InvalidateRect(const CRect& rect, bool flush)
{
    if (!rect.IsRectEmpty()) {
        std::lock_guard lock(m_rectsLock);
        m_pendingRects.push_back(rect);
    }
    if (!flush)
        return;
    const auto self = std::dynamic_pointer_cast<BackMonitorWidget>(LockViewSelf());
    if (!self)
        return;
    CMainThreadCall::Post([self] { self->FlushPendingRects(); });
}

void BackMonitorWidget::InvalidateAll()
{
    const auto mediator = GetBackMonitorMediator();
    const NSSize size = mediator ? mediator->Processor().Size() : NSSize{};
    InvalidateRect(CRect(0, 0, int32_t(size.width), int32_t(size.height)), true);
}

void BackMonitorWidget::FlushPendingRects()
{
    // The widget's lock comes before the screen copy's, which the mediator takes per rectangle.
    std::lock_guard lock(m_rectsLock);
    if (const auto mediator = GetBackMonitorMediator())
        mediator->InvalidateRects(m_pendingRects);
    m_pendingRects.clear();
}

std::vector<CRect> BackMonitorWidget::GetPendingRects() const
{
    std::lock_guard lock(m_rectsLock);
    return m_pendingRects;
}

void BackMonitorWidget::OnRecorderStateChanged()
{
    const std::weak_ptr<BackMonitorMediator> weak = GetBackMonitorMediator();
    CMainThreadCall::Post([weak] {
        if (const auto mediator = weak.lock())
            mediator->SessionRecorderStateChanged();
    });
}

} // namespace rdgui
