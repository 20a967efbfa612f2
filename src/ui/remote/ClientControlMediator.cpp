/*
 * Finds the session's control panel anew on each call, through a weak reference to the session.
 * Activating, showing and handing over a delegate go through EnsureClientControl, which may make
 * the control; deactivating and clearing the delegate only look for an existing one, so taking a
 * content down never makes a control.
 */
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
    // Asks the delegate each time and stores no state of its own. The delegate is never null here,
    // as the mediator wraps only one that is set.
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

// A remote-control session makes its control with its first widget, after its content was set
// up: a control made then would never be activated, and its panel would show no header.
std::shared_ptr<ClientControlPanel> ClientControlMediator::EnsureClientControl() const
{
    const auto client = m_client.lock();
    if (!client || client->IsFinished())
        return nullptr;
    if (auto control = std::dynamic_pointer_cast<ClientControlPanel>(client->GetControl().lock()))
        return control;
    // A control of another type already belongs to the session; it is left in place and the caller
    // gets nothing.
    if (client->GetControl().lock())
        return nullptr;
    auto control = ClientControlPanel::Create(client);
    client->SetControl(control);
    return control;
}

void ClientControlMediator::SetClientViewControllerScalingDelegate(
    std::shared_ptr<ClientViewControllerScalingDelegate> delegate)
{
    // A null delegate clears the scaling target of an existing control.
    if (const auto control = delegate ? EnsureClientControl() : ClientControl())
        control->SetScalingTarget(delegate ? std::make_shared<DelegateScaling>(std::move(delegate)) : nullptr);
}

void ClientControlMediator::ActivateClientControl()
{
    if (const auto control = EnsureClientControl())
        control->Activate();
}

void ClientControlMediator::ActivateAndShowClientControl()
{
    const auto control = EnsureClientControl();
    if (!control)
        return;
    // Activation comes first and visibility is read after it, so a panel that is visible by then
    // is not shown a second time.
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
