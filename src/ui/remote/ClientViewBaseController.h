// The base of the remote-screen contents of the client window: it owns the session's view
// mediator, follows the remote image's size, and answers the window's size questions for the
// scaled view (the partner's screen fitted into the space offered, never enlarged).
#pragma once

#include "screen/NSGeometry.h"
#include "ui/remote/ClientWindowContentViewController.h"

#include <memory>

namespace rdgui {

class ClientViewMediator;
class IClientScrollView;

class ClientViewBaseController : public ClientWindowContentViewController {
public:
    static constexpr WindowSize kMinimumSize{213, 107};

    explicit ClientViewBaseController(std::shared_ptr<ClientViewMediator> mediator);
    ~ClientViewBaseController() override;

    ClientViewMediator* GetMediator() const { return m_mediator.get(); }

    // 1 when the partner's screen fits; else the smaller of the two ratios.
    float MaxScalingFactorForAvailableContentSize(const WindowSize& available) const;
    WindowSize ContentSizeForAvailableSize(const WindowSize& available) const override;
    WindowSize MaximumSizeForAvailableSize(const WindowSize&) const override { return MaximumSize(); }
    WindowSize MinimumSize() const override { return kMinimumSize; }
    WindowSize ContentAspectRatio() const override { return {}; }
    void* NativeWidget() override;

    // A change of the mediator's bitmap resolution, with the partner's resolution at that time.
    void UpdateRemoteDesktopSize(const NSSize& partnerResolution, const NSSize& bitmapResolution);
    NSSize RemoteDesktopSize() const { return m_remoteDesktopSize; }
    NSSize LastOriginalRemoteSize() const { return m_lastOriginalRemoteSize; }
    void CloseView() { RequestWindowClose(); }

protected:
    // The partner's screen resolution (the mediator's original resolution).
    virtual NSSize PartnerResolution() const;
    // The size of the area that shows the view; zero until the window has laid it out.
    NSSize ScrollViewFrameSize() const;
    // Runs after remoteDesktopSize changed.
    virtual void ObserveRemoteDesktopSize() {}

    std::shared_ptr<ClientViewMediator> m_mediator;
    // Holds the mediator's view; null where no scroll view is registered.
    std::shared_ptr<IClientScrollView> m_scrollView;

private:
    NSSize m_lastOriginalRemoteSize;
    NSSize m_remoteDesktopSize;
};

} // namespace rdgui
