// The back-monitor widget as the side panel shows it: the back-end half with its view half. The
// recorder's threads hand in the screen format and the changed rectangles; the rectangles are
// collected under the widget's own lock and handed to the mediator on the main thread in batches:
// only a rectangle with the flush flag posts a hand-over, which carries every one collected.
#pragma once

#include "gui/host/IRDWidgetBackmonitor.h"
#include "gui/widgets/BackMonitorMediator.h"
#include "gui/widgets/RDWidgetViewBridge.h"

#include <memory>
#include <mutex>
#include <vector>

namespace rdgui {

class IControl;

class BackMonitorWidget : public IRDWidgetBackmonitor, public RDWidgetViewBridge {
public:
    BackMonitorWidget(const std::shared_ptr<IControl>& control, bool collapsed);

    std::shared_ptr<IRDWidgetView> GetView() const override { return LockViewSelf(); }
    void ShowView() override { RDWidgetViewBridge::ShowControl(); }
    void Activate(uint32_t) override {}

    void OnScreenParameters(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool announced,
                            bool sendSize) override;
    void InvalidateRect(const CRect& rect, bool flush) override;
    void InvalidateAll() override;
    CRect GetVisibleRect() const override { return {}; }
    void OnRecorderStateChanged() override;

    std::shared_ptr<RDWidgetMediator> CreateMediator() override;
    std::shared_ptr<BackMonitorMediator> GetBackMonitorMediator() const;
    std::wstring GetTitle() const override;
    // Background, quality and recording, with the quality pulled afresh.
    std::vector<RDWidgetMenuItem> GetWidgetMenuItems() override;
    void OnWidgetMenuItem(uint32_t identifier) override;

    // Main thread: the collected rectangles go to the mediator.
    void FlushPendingRects();
    // The rectangles collected and not yet handed over.
    std::vector<CRect> GetPendingRects() const;

protected:
    // The dialog of the custom quality over the pulled settings; the interface half shows it.
    virtual void ShowCustomQualityDialog(const rdshared::TQualitySettingsStruct&) {}
    // What the mediator asks of the process; the defaults unless a test says otherwise.
    virtual BackMonitorMediator::Services MediatorServices() const { return {}; }

private:
    mutable std::mutex m_rectsLock;
    std::vector<CRect> m_pendingRects;
};

} // namespace rdgui
