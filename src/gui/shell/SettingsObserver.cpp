#include "gui/shell/SettingsObserver.h"

#include "core/Logging.h"
#include "gui/host/CServerGUI.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiPropertyAnnouncement.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/meetings/ApplyClientTabsSetting.h"

namespace rdgui {

namespace observer {

namespace CK = rdclientbase::ClientSettingsKeys;
namespace UK = rdshared::UserSettingsKeys;

void SendValue(uint32_t number, bool value)
{
    if (const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get())
        link->SendValueToService(number, value ? 1 : 0);
}

// A slot that calls the handler while the observer exists.
template <class V>
std::function<void(const std::wstring&, V)> Weakly(const std::weak_ptr<SettingsObserver>& self,
                                                    void (SettingsObserver::*handler)(const std::wstring&, V))
{
    return [self, handler](const std::wstring& key, V previous) {
        if (const std::shared_ptr<SettingsObserver> observer = self.lock())
            (observer.get()->*handler)(key, previous);
    };
}

} // namespace observer

SettingsObserver::SettingsObserver(std::weak_ptr<rdhelper::ISettings> settings) : m_settings(std::move(settings)) {}

SettingsObserver::~SettingsObserver()
{
    for (boost::signals2::connection& connection : m_connections)
        connection.disconnect();
}

std::shared_ptr<SettingsObserver> SettingsObserver::Create(const std::shared_ptr<rdhelper::ISettings>& settings)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SettingsObserver::Create");
    const std::shared_ptr<SettingsObserver> observer(new SettingsObserver(settings));
    observer->Connect(observer);
    return observer;
}

void SettingsObserver::Connect(const std::weak_ptr<SettingsObserver>& self)
{
    const std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return;
    using observer::Weakly;
    const auto connectBool = [&](const wchar_t* key, void (SettingsObserver::*handler)(const std::wstring&, bool)) {
        m_connections.push_back(
            settings->ConnectChanged(key, rdhelper::ISettings::BoolChangedSlot(Weakly(self, handler))));
    };
    connectBool(observer::CK::kHideOnlineStateOfRD, &SettingsObserver::OnOnlineStateSettingChanged);
    connectBool(observer::CK::kChatToThisMachine, &SettingsObserver::OnOnlineStateSettingChanged);
    m_connections.push_back(settings->ConnectChanged(
        observer::CK::kSecurity_PasswordStrength,
        rdhelper::ISettings::IntChangedSlot(Weakly(self, &SettingsObserver::OnPasswordStrengthChanged))));
    connectBool(observer::UK::ClientTabs, &SettingsObserver::OnClientTabsChanged);
    connectBool(observer::UK::AccessControl_AC_Pres_Autostart, &SettingsObserver::OnPresentationAutostartChanged);
    connectBool(observer::CK::kSecurity_Adminrights, &SettingsObserver::OnAdminRightsChanged);
}

std::shared_ptr<rdhelper::ISettings> SettingsObserver::ChangedBool(const std::wstring& key, bool previous,
                                                                   bool& current) const
{
    std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return nullptr;
    current = settings->GetBool(key);
    return current != previous ? settings : nullptr;
}

void SettingsObserver::OnOnlineStateSettingChanged(const std::wstring& key, bool previous)
{
    bool current = false;
    if (!ChangedBool(key, previous, current))
        return;
    if (key == observer::CK::kHideOnlineStateOfRD) {
        CBuddyClientSend::SendOnlineStateSettings(true);
    } else if (key == observer::CK::kChatToThisMachine) {
        observer::SendValue(GuiPropertyAnnouncement::ChatToMachineDisabled, !current);
        CBuddyClientSend::SendOnlineStateSettings(false);
    }
}

void SettingsObserver::OnPasswordStrengthChanged(const std::wstring& key, int32_t previous)
{
    const std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return;
    const int32_t current = settings->GetInt(key);
    if (current == previous)
        return;
    if (const std::shared_ptr<CServerGUI> server = ServerGUIInstance.Get())
        server->SetPasswordStrength(current);
}

void SettingsObserver::OnClientTabsChanged(const std::wstring& key, bool previous)
{
    bool current = false;
    if (ChangedBool(key, previous, current))
        CMainThreadCall::RunOrPost([] { ApplyClientTabsSetting(); });
}

void SettingsObserver::OnPresentationAutostartChanged(const std::wstring& key, bool previous)
{
    bool current = false;
    if (ChangedBool(key, previous, current))
        observer::SendValue(kValuePresAutostart, current);
}

void SettingsObserver::OnAdminRightsChanged(const std::wstring& key, bool previous)
{
    bool current = false;
    if (ChangedBool(key, previous, current))
        observer::SendValue(GuiPropertyAnnouncement::OptionsOnlyAdmin, current);
}

} // namespace rdgui
