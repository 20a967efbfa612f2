#include "ui/remote/ClientViewBaseController.h"

#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/IClientScrollView.h"

namespace rdgui {
namespace {

bool BaseControllerSizesEqual(const NSSize& a, const NSSize& b) { return a.width == b.width && a.height == b.height; }

} // namespace

ClientViewBaseController::ClientViewBaseController(std::shared_ptr<ClientViewMediator> mediator)
    : m_mediator(std::move(mediator))
{
    if (!m_mediator)
        return;
    m_remoteDesktopSize = m_mediator->GetBitmapResolution();
    m_scrollView = IClientScrollView::Make(m_mediator->NativeWidget());
}

ClientViewBaseController::~ClientViewBaseController()
{
    // The scroll view gives the view's widget back before the mediator's view goes.
    m_scrollView.reset();
}

NSSize ClientViewBaseController::ScrollViewFrameSize() const
{
    return m_scrollView ? m_scrollView->FrameSize() : NSSize{};
}

NSSize ClientViewBaseController::PartnerResolution() const
{
    return m_mediator ? m_mediator->GetRemoteOriginalResolution() : NSSize{};
}

float ClientViewBaseController::MaxScalingFactorForAvailableContentSize(const WindowSize& available) const
{
    const NSSize partner = PartnerResolution();
    // An unknown partner screen gives a zero content size whatever the factor: no division by it.
    if (!(partner.width > 0) || !(partner.height > 0))
        return 1;
    if (available.width >= partner.width && available.height >= partner.height)
        return 1;
    if (double(partner.height) * available.width > double(partner.width) * available.height)
        return float(available.height / partner.height);
    return float(available.width / partner.width);
}

WindowSize ClientViewBaseController::ContentSizeForAvailableSize(const WindowSize& available) const
{
    const NSSize partner = PartnerResolution();
    const float factor = MaxScalingFactorForAvailableContentSize(available);
    return {double(partner.width * factor), double(partner.height * factor)};
}

void* ClientViewBaseController::NativeWidget()
{
    if (m_scrollView)
        return m_scrollView->NativeWidget();
    return m_mediator ? m_mediator->NativeWidget() : nullptr;
}

void ClientViewBaseController::UpdateRemoteDesktopSize(const NSSize& partnerResolution, const NSSize& bitmapResolution)
{
    const bool partnerChanged = !BaseControllerSizesEqual(partnerResolution, m_lastOriginalRemoteSize);
    m_lastOriginalRemoteSize = partnerResolution;
    if (BaseControllerSizesEqual(bitmapResolution, NSSize{}))
        return;
    const NSSize old = m_remoteDesktopSize;
    m_remoteDesktopSize = bitmapResolution;
    if (partnerChanged && !BaseControllerSizesEqual(old, bitmapResolution))
        InvalidateViewFrame();
    ObserveRemoteDesktopSize();
}

} // namespace rdgui
