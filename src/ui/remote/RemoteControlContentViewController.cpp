#include "ui/remote/RemoteControlContentViewController.h"

#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "ui/remote/ClientSession.h"
#include "ui/remote/ClientTab.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

#include <algorithm>

namespace rdgui {
namespace {

class RemoteControlContentFactory : public ClientWindowContentViewControllerFactory {
public:
    bool CanCreateContentViewForContentType(unsigned contentType) const override
    {
        return contentType == ClientWindowContentViewTypes::kRemoteControl;
    }
    std::shared_ptr<ClientWindowContentViewController> NewControllerWithData(
        const ClientWindowContentViewControllerFactoryData& data, bool) override
    {
        return std::make_shared<RemoteControlContentViewController>(data);
    }
};

} // namespace

RemoteControlContentViewController::RemoteControlContentViewController(
    const ClientWindowContentViewControllerFactoryData& data)
{
    const auto& link = data.remoteDesktopLink;
    if (const auto tab = std::dynamic_pointer_cast<ClientTab>(link ? link->GetClientTab() : nullptr))
        m_session = tab->GetSessionObject();
    m_mediator = ClientViewMediator::Create(data.client, link, false);
    // The partner's screen size arrives with its display parameters, after the tab shows.
    m_mediator->SetPropertiesChangedCallback([this] { InvalidateViewFrame(); });
    // The mediator holds the link's unlink handler while it lives.
    m_mediator->SetWillUnlinkRemoteDesktopCallback([session = m_session] {
        if (const auto self = session.lock())
            self->RemoteDesktopUnlinked();
    });
}

RemoteControlContentViewController::~RemoteControlContentViewController()
{
    m_mediator->SetPropertiesChangedCallback({});
    m_mediator->SetWillUnlinkRemoteDesktopCallback({});
    m_mediator->ResetMediator();
    m_mediator.reset();
    if (const auto session = m_session.lock())
        session->InstallUnlinkHandler();
}

WindowSize RemoteControlContentViewController::BitmapSize() const
{
    const auto size = m_mediator->GetBitmapResolution();
    return {double(size.width), double(size.height)};
}

WindowSize RemoteControlContentViewController::ContentSizeForAvailableSize(const WindowSize& available) const
{
    const WindowSize bitmap = BitmapSize();
    if (bitmap.width <= 0 || bitmap.height <= 0 || available.width <= 0 || available.height <= 0)
        return {};
    const double scale = std::min({1.0, available.width / bitmap.width, available.height / bitmap.height});
    return {bitmap.width * scale, bitmap.height * scale};
}

WindowSize RemoteControlContentViewController::MaximumSizeForAvailableSize(const WindowSize&) const
{
    return BitmapSize();
}

void* RemoteControlContentViewController::NativeWidget() { return m_mediator->NativeWidget(); }

void RemoteControlContentViewController::ViewWillClose() { m_mediator->SetPropertiesChangedCallback({}); }

void RemoteControlContentViewController::Register()
{
    ClientWindowContentViewControllerAbstractFactory::RegisterClass(std::make_shared<RemoteControlContentFactory>());
}

} // namespace rdgui
