/*
 * Links the back-monitor widget to its mediator in three ways: it builds and answers the widget's
 * menu, passes screen formats on, and collects changed rectangles for redraw. Menu calls reach the
 * mediator directly, while formats, rectangles and recorder changes are posted to the main thread.
 * A format that arrives before the preview has a size is stored in the mediator instead of being
 * posted. Rectangles gather in a list under the widget's lock until a flush posts one hand-over
 * for the batch. Posted work finds its mediator again when it runs, so it does nothing once the
 * mediator is gone.
 */
#include "gui/widgets/BackMonitorWidget.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/BackMonitorMediator.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ImageBufferProcessor.h"

#include <boost/format.hpp>

namespace rdgui {

BackMonitorWidget::BackMonitorWidget(const std::shared_ptr<IControl>& control, bool collapsed)
    : RDWidgetViewBridge(control, 0, collapsed)
{
}

std::shared_ptr<RDWidgetMediator> BackMonitorWidget::CreateMediator()
{
    // The mediator is given this object twice, as view bridge and as widget, and both come from
    // the same self pointer. That pointer must already lock, so calling this from the constructor
    // or during destruction throws instead of building a mediator without a widget.
    auto self = std::dynamic_pointer_cast<BackMonitorWidget>(LockViewSelf());
    if (!self)
        throw std::bad_weak_ptr();
    return std::make_shared<BackMonitorMediator>(LockViewSelf(), self, MediatorServices());
}

std::shared_ptr<BackMonitorMediator> BackMonitorWidget::GetBackMonitorMediator() const
{
    return std::dynamic_pointer_cast<BackMonitorMediator>(GetMediator());
}

std::wstring BackMonitorWidget::GetTitle() const
{
    return GetLocalizedWString(L"IDS_WIDGET_BACKMONITOR_TITLE");
}

std::vector<RDWidgetMenuItem> BackMonitorWidget::GetWidgetMenuItems()
{
    const auto mediator = GetBackMonitorMediator();
    if (!mediator)
        return {};
    const rdshared::TQualitySettingsStruct quality = mediator->PullQualitySettings();
    const auto item = [](uint32_t id, const wchar_t* key, bool enabled, bool selected) {
        return RDWidgetMenuItem{id, GetLocalizedWString(key), enabled, selected};
    };
    const auto recording = mediator->RecordingMenuStates();
    // Modes 0 to 3 tick exactly one of the entries 2 to 5; any other value ticks none. Entry 6 can
    // be chosen only in mode 3.
    const int32_t mode = quality.QualityMode;
    return {
        item(1, L"IDS_SERVER_TB_BACKGROUND", true, quality.RemoveWallpaper),
        item(RDWidgetMenuItem::kSubmenuBegin, L"IDS_SERVER_TB_QUALITY", true, false),
        item(2, L"IDS_SERVER_TB_QTY_AUTO", true, mode == 0),
        item(3, L"IDS_SERVER_TB_QTY_SPEED", true, mode == 2),
        item(4, L"IDS_SERVER_TB_QTY_QUALITY", true, mode == 1),
        item(5, L"IDS_SERVER_TB_QTY_CUSTOM", true, mode == 3),
        RDWidgetMenuItem::Separator(),
        item(6, L"IDS_SERVER_TB_QTY_DIALOG", mode == 3, false),
        RDWidgetMenuItem{RDWidgetMenuItem::kSubmenuEnd, L"", false, false},
        item(RDWidgetMenuItem::kSubmenuBegin, L"IDS_SERVER_SESSIONRECORD", true, false),
        item(7, L"IDS_SERVER_SESSIONRECORD_START", recording.start, false),
        item(8, L"IDS_SERVER_SESSIONRECORD_PAUSE", recording.pause, false),
        item(9, L"IDS_SERVER_SESSIONRECORD_STOP", recording.stop, false),
        RDWidgetMenuItem{RDWidgetMenuItem::kSubmenuEnd, L"", false, false},
    };
}

void BackMonitorWidget::OnWidgetMenuItem(uint32_t identifier)
{
    const auto mediator = GetBackMonitorMediator();
    if (!mediator)
        return;
    // The settings are pulled again for each choice, so a push changes one field and carries the
    // others at their current values.
    rdshared::TQualitySettingsStruct quality = mediator->PullQualitySettings();
    switch (identifier) {
    case 1:
        quality.RemoveWallpaper = !quality.RemoveWallpaper;
        mediator->PushQualitySettings(quality);
        break;
    case 2:
    case 3:
    case 4:
    case 5: {
        // Indexed by identifier minus 2, because the menu order differs from the mode numbers:
        // identifier 3 gives index 1 and so mode 2, the mode for which entry 3 is ticked.
        // Reordering the entries means changing this table and the ticks together.
        static constexpr int32_t kModes[] = {0, 2, 1, 3};
        quality.QualityMode = kModes[identifier - 2];
        mediator->PushQualitySettings(quality);
        break;
    }
    case 6:
        ShowCustomQualityDialog(quality);
        break;
    case 7:
        mediator->StartRecording();
        break;
    case 8:
        mediator->PauseRecording();
        break;
    case 9:
        mediator->StopRecording();
        break;
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"-[BackMonitorWidget OnWidgetMenuItem] Unknown menu id: %1%") % identifier);
        break;
    }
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
    // The session number is read now, so the update needs no session when it runs later.
    const uint32_t sessionId = session->GetSessionID();
    // Captures plain values only and receives the mediator as an argument. Stored inside the
    // mediator, it therefore holds no reference back to it and cannot keep it alive.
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
    // An empty rectangle is not collected, but with the flush flag it still hands over what is
    // waiting. For example, A without flush and then an empty one with flush posts one call that
    // carries A.
    if (!rect.IsRectEmpty()) {
        std::lock_guard lock(m_rectsLock);
        m_pendingRects.push_back(rect);
    }
    if (!flush)
        return;
    // The posted call holds a strong pointer, so the widget lives until its batch is flushed.
    const auto self = std::dynamic_pointer_cast<BackMonitorWidget>(LockViewSelf());
    if (!self)
        return;
    CMainThreadCall::Post([self] { self->FlushPendingRects(); });
}

void BackMonitorWidget::InvalidateAll()
{
    const auto mediator = GetBackMonitorMediator();
    // Before the processor has a size this gives an empty rectangle, so the call only flushes what
    // was collected earlier.
    const NSSize size = mediator ? mediator->Processor().Size() : NSSize{};
    InvalidateRect(CRect(0, 0, int32_t(size.width), int32_t(size.height)), true);
}

void BackMonitorWidget::FlushPendingRects()
{
    // The recorder reports rectangles while it holds the screen copy's lock, which the mediator
    // takes per rectangle: the batch is taken out first, so the two locks are never held together.
    std::vector<CRect> rects;
    {
        std::lock_guard lock(m_rectsLock);
        // Swapping leaves the list empty for the recorder's next rectangles. When two flushes were
        // posted, the first may take everything and the second then passes an empty batch.
        rects.swap(m_pendingRects);
    }
    if (const auto mediator = GetBackMonitorMediator())
        mediator->InvalidateRects(rects);
}

std::vector<CRect> BackMonitorWidget::GetPendingRects() const
{
    std::lock_guard lock(m_rectsLock);
    return m_pendingRects;
}

void BackMonitorWidget::OnRecorderStateChanged()
{
    // Only a weak pointer travels with the call, so a pending state change does not prolong the
    // mediator's life.
    const std::weak_ptr<BackMonitorMediator> weak = GetBackMonitorMediator();
    CMainThreadCall::Post([weak] {
        if (const auto mediator = weak.lock())
            mediator->SessionRecorderStateChanged();
    });
}

} // namespace rdgui
