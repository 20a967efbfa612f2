#include "ui/kit/CIDLabelContent.h"

#include "core/Logging.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <iterator>

namespace rdgui {

namespace keys = rdclientbase::ClientSettingsKeys;

std::shared_ptr<CIDLabelContent> CIDLabelContent::Create(const std::shared_ptr<rdshared::UserSettings>& settings)
{
    return std::shared_ptr<CIDLabelContent>(new CIDLabelContent(settings));
}

int32_t CIDLabelContent::Content(bool networkAvailable, bool loggedIn, bool directLan, bool lanOnly)
{
    if (loggedIn && !lanOnly)
        return kId;
    // LAN only, the window connects to an address with no server to wait for: it is ready then,
    // logged in or not (else the window showed "not ready" while it could connect).
    if (networkAvailable && (directLan || lanOnly))
        return kLanAddresses;
    return kDash;
}

void CIDLabelContent::RegisterStates(const std::shared_ptr<CGUIStateManager>&)
{
    const auto settings = m_settings.lock();
    if (!settings)
        return;
    const std::weak_ptr<CGUIState> weak = weak_from_this();
    const wchar_t* flags[] = {keys::kNetworkAvail, keys::kIs_Logged_In, keys::kGeneral_DirectLAN, keys::kLanOnly};
    for (std::size_t i = 0; i < std::size(flags); ++i)
        m_changed[i] = settings->ConnectChanged(flags[i], [weak](const std::wstring&, bool) {
            if (const auto held = weak.lock())
                held->Notify();
        });
    m_changed[4] = settings->ConnectChanged(keys::kClientIdOfSession, [weak](const std::wstring&, int32_t) {
        if (const auto held = weak.lock())
            held->Notify();
    });
    // The first content at once, on the registering thread: the main window reads the key right
    // after registering, and shows it from the start instead of changing it a moment later.
    UpdateImpl();
}

void CIDLabelContent::UpdateImpl()
{
    const auto settings = m_settings.lock();
    if (!settings)
        return;
    std::lock_guard lock(m_contentLock);
    const bool network = settings->GetBool(keys::kNetworkAvail), loggedIn = settings->GetBool(keys::kIs_Logged_In);
    const bool directLan = settings->GetBool(keys::kGeneral_DirectLAN), lanOnly = settings->GetBool(keys::kLanOnly);
    const int32_t sessionId = settings->GetInt(keys::kClientIdOfSession);
    const int32_t tsUserId = settings->GetInt(keys::kClientIDOfTSUser);
    const int32_t serverId = settings->GetInt(keys::kClientIDOfServer);
    // Linux has no multi-user sessions of the kind the flag is for.
    const bool multiUser = false;

    const bool idsChanged = sessionId != m_sessionId || tsUserId != m_tsUserId || serverId != m_serverId;
    const bool changed = network != m_networkAvailable || loggedIn != m_loggedIn || directLan != m_directLan ||
                         lanOnly != m_lanOnly || idsChanged || multiUser;
    m_networkAvailable = network;
    m_loggedIn = loggedIn;
    m_directLan = directLan;
    m_lanOnly = lanOnly;
    m_sessionId = sessionId;
    m_tsUserId = tsUserId;
    m_serverId = serverId;
    if (!changed)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"IDLabelContent::UpdateImpl() State changed: NetworkAvailable \"%1%\", LoggedIn \"%2%\", "
                          L"DirectLAN \"%3%\", OnlyLAN \"%4%\", MultiUser \"%5%\"") %
               network % loggedIn % directLan % lanOnly % multiUser);
    if (idsChanged)
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"IDLabelContent::UpdateImpl() IDs changed: SessionID \"%1%\", TSUserID \"%2%\", ServerID \"%3%\"") %
                   sessionId % tsUserId % serverId);
    settings->SetProperty(rdshared::UserSettingsKeys::CGSIDLabelContent, Content(network, loggedIn, directLan, lanOnly),
                          false, rdhelper::ChangedByLogic);
}

} // namespace rdgui
