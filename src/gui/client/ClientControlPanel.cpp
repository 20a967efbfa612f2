#include "gui/client/ClientControlPanel.h"

#include "core/Logging.h"
#include "gui/client/CClient.h"
#include "gui/host/SessionWidgetSettings.h"
#include "session/CConnectParam.h"
#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

std::shared_ptr<ClientControlPanel> ClientControlPanel::Create(const std::shared_ptr<CClient>& session)
{
    auto control = std::make_shared<ClientControlPanel>(session);
    control->SetKeepAlive(control);
    control->Init(kName);
    return control;
}

ClientControlPanel::ClientControlPanel(std::weak_ptr<CClient> session)
    : CClientControl(std::move(session))
{
}

void ClientControlPanel::UpdateControlHeader()
{
    if (!CMainThreadCall::IsMainThread()) {
        // A control that has gone has no header left to update.
        auto self = std::static_pointer_cast<ClientControlPanel>(weak_from_this().lock());
        if (!self) {
            RD_LOG(rdhelper::LogLevel::Error, L"ClientControlPanel::UpdateControlHeader: the control has gone");
            return;
        }
        CMainThreadCall::Post([weak = std::weak_ptr<ClientControlPanel>(self)] {
            if (const auto control = weak.lock())
                control->UpdateControlHeader();
        });
        return;
    }
    const auto session = GetClient();
    if (!session || !IsActive())
        return;
    AttachExistingWidgets();
    SessionWidgetSettings settings;
    if (GetSessionWidgetSettingsIfSynchronised(*session, settings))
        ApplyWidgetSettings(settings);
    CControlBase::UpdateControlHeader();
}

std::vector<ControlMenuItem> ClientControlPanel::GetControlMenuItems()
{
    const auto session = GetClient();
    if (!session)
        return {};
    const auto& params = session->GetConnectParam();
    const bool meeting = params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting;
    std::vector<ControlMenuItem> items{
        {kMenuSessionList, meeting ? L"IDS_WIDGET_SESSIONLIST_TITLE" : L"IDS_WIDGET_SESSIONLIST_TITLE_RC", false}};
    if (const auto scaling = ScalingTarget()) {
        const bool scaled = scaling->IsScaled();
        items.push_back({kMenuSeparator, L"", false});
        items.push_back({kMenuScaling, L"IDS_SCALING", false});
        items.push_back({kMenuScaleOriginal, L"IDS_SCALE_ORIGINAL", !scaled});
        items.push_back({kMenuScaleScaled, L"IDS_SCALE_SCALED", scaled});
    }
    return items;
}

void ClientControlPanel::OnControlMenuItem(int item)
{
    CClientControl::OnControlMenuItem(item);
    if (item != kMenuScaleOriginal && item != kMenuScaleScaled)
        return;
    if (const auto scaling = ScalingTarget())
        scaling->SetScaled(item == kMenuScaleScaled);
}

void ClientControlPanel::Activate()
{
    if (IsActive())
        return;
    DeactivateAll();
    SetActive(true);
    if (GetShowOnActivation())
        ShowControl();
}

void ClientControlPanel::Deactivate()
{
    if (!IsActive())
        return;
    if (!IsHidden())
        CloseControl();
    SetActive(false);
}

std::set<int> ClientControlPanel::GetAvailableControlSections()
{
    const auto session = GetClient();
    if (!session)
        return {};
    std::set<int> sections;
    if (session->GetFeatureGrant(1))
        sections.insert(1);
    if (session->GetFeatureGrant(2) || session->GetFeatureGrant(4))
        sections.insert(2);
    if (session->GetFeatureGrant(3))
        sections.insert(3);
    return sections;
}

void ClientControlPanel::SetScalingTarget(std::shared_ptr<IClientControlScaling> target)
{
    std::lock_guard lock(m_scalingLock);
    m_scaling = std::move(target);
}

std::shared_ptr<IClientControlScaling> ClientControlPanel::ScalingTarget() const
{
    std::lock_guard lock(m_scalingLock);
    return m_scaling;
}

} // namespace rdgui
