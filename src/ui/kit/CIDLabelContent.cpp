#include "ui/kit/CIDLabelContent.h"

#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <iterator>

namespace rdgui {

std::shared_ptr<CIDLabelContent> CIDLabelContent::Create(const std::shared_ptr<rdshared::UserSettings>& settings)
{
    std::shared_ptr<CIDLabelContent> state(new CIDLabelContent(settings));
    if (settings) {
        const std::weak_ptr<CIDLabelContent> weak = state;
        state->m_idChanged = settings->ConnectChanged(rdclientbase::ClientSettingsKeys::kClientIdOfSession,
                                                      [weak](const std::wstring&, int32_t) {
                                                          if (const auto held = weak.lock())
                                                              held->Refresh();
                                                      });
        namespace keys = rdclientbase::ClientSettingsKeys;
        const wchar_t* flags[] = {keys::kNetworkAvail, keys::kIs_Logged_In, keys::kGeneral_DirectLAN, keys::kLanOnly};
        for (std::size_t i = 0; i < std::size(flags); ++i)
            state->m_flagsChanged[i] = settings->ConnectChanged(flags[i], [weak](const std::wstring&, bool) {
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
    namespace keys = rdclientbase::ClientSettingsKeys;
    const bool network = settings->GetBool(keys::kNetworkAvail), loggedIn = settings->GetBool(keys::kIs_Logged_In);
    const bool directLan = settings->GetBool(keys::kGeneral_DirectLAN), lanOnly = settings->GetBool(keys::kLanOnly);
    // LAN only, the window connects to an address with no server to wait for: it is ready then.
    const int32_t content = loggedIn && !lanOnly                ? kId
                            : network && (directLan || lanOnly) ? kLanAddresses
                                                                : kDash;
    if (settings->GetInt(rdshared::UserSettingsKeys::CGSIDLabelContent) != content)
        settings->SetProperty(rdshared::UserSettingsKeys::CGSIDLabelContent, content, false, rdhelper::ChangedByLogic);
}

} // namespace rdgui
