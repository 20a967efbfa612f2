#include "ui/kit/CIDLabelContent.h"

#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdgui {

std::shared_ptr<CIDLabelContent> CIDLabelContent::Create(const std::shared_ptr<rdshared::UserSettings>& settings)
{
    std::shared_ptr<CIDLabelContent> state(new CIDLabelContent(settings));
    if (settings) {
        state->m_idChanged = settings->ConnectChanged(
            rdclientbase::ClientSettingsKeys::kClientIdOfSession,
            [weak = std::weak_ptr<CIDLabelContent>(state)](const std::wstring&, int32_t) {
                if (const auto held = weak.lock())
                    held->Refresh();
            });
        state->Refresh();
    }
    return state;
}

void CIDLabelContent::Refresh() const
{
    const auto settings = m_settings.lock();
    if (!settings)
        return;
    const int32_t content =
        settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession) != 0 ? kId : kDash;
    if (settings->GetInt(rdshared::UserSettingsKeys::CGSIDLabelContent) != content)
        settings->SetProperty(rdshared::UserSettingsKeys::CGSIDLabelContent, content, false, rdhelper::ChangedByLogic);
}

} // namespace rdgui
