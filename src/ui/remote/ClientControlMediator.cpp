#include "ui/remote/ClientControlMediator.h"

#include "gui/client/CClient.h"
#include "gui/client/ClientControlPanel.h"
#include "ui/remote/ClientViewController.h"

namespace rdgui {

namespace {

// The panel's scaling entries switch the content's scaling through its delegate.
class DelegateScaling : public IClientControlScaling {
public:
    explicit DelegateScaling(std::shared_ptr<ClientViewControllerScalingDelegate> delegate)
        : m_delegate(std::move(delegate))
    {
    }
    bool IsScaled() const override { return m_delegate->IsScaled(); }
    void SetScaled(bool scaled) override { m_delegate->SetScaled(scaled); }

private:
    const std::shared_ptr<ClientViewControllerScalingDelegate> m_delegate;
};

} // namespace

ClientControlMediator::ClientControlMediator(const std::shared_ptr<CClient>& client)
    : m_client(client)
{
}

std::shared_ptr<ClientControlPanel> ClientControlMediator::ClientControl() const
{
    const auto client = m_client.lock();
    return client ? std::dynamic_pointer_cast<ClientControlPanel>(client->GetControl().lock()) : nullptr;
}

void ClientControlMediator::SetClientViewControllerScalingDelegate(
    std::shared_ptr<ClientViewControllerScalingDelegate> delegate)
{
    if (const auto control = ClientControl())
        control->SetScalingTarget(delegate ? std::make_shared<DelegateScaling>(std::move(delegate)) : nullptr);
}

void ClientControlMediator::ActivateClientControl()
{
    if (const auto control = ClientControl())
        control->Activate();
}

void ClientControlMediator::ActivateAndShowClientControl()
{
    const auto control = ClientControl();
    if (!control)
        return;
    control->Activate();
    if (!control->IsVisible())
        control->ShowControl();
}

void ClientControlMediator::DeactivateAndHideClientControl()
{
    if (const auto control = ClientControl())
        control->Deactivate();
}

} // namespace rdgui
