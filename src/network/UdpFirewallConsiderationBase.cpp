#include "network/UdpFirewallConsiderationBase.h"

#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "network/MachineSettings.h"
#include "network/NetworkOnlineState.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <algorithm>

namespace rdnetwork {

namespace {

using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

const wchar_t* const kWatchGuard = L"WatchGuard gateway";

std::shared_ptr<rdhelper::ISettings> Settings() { return MachineSettingsInstance.Get(); }

// The lowered bound holds for this run only: the gateway rule finds it again at every watch, and
// a single lost login must not cap every later run of the machine. The machine settings store
// whatever SetProperty is given, so the value goes into their memory alone, past the storage.
void StoreMaxPunches(rdhelper::ISettings& settings, uint32_t value)
{
    if (auto* held = dynamic_cast<rdhelper::Settings*>(&settings))
        held->SetPropertyValueInStorage(MachineSettings::kUDPMaxPunches, int32_t(value), nullptr, {}, true,
                                        rdhelper::ChangedByLogic);
    else
        settings.SetProperty(MachineSettings::kUDPMaxPunches, int32_t(value), true, rdhelper::ChangedByLogic);
}

} // namespace

const std::array<UdpFirewallConsiderationBase::KnownGateway, 2> UdpFirewallConsiderationBase::KnownGateways = {{
    {{0x00, 0x90, 0x7F}, kWatchGuard, 4},
    {{0x00, 0x01, 0x21}, kWatchGuard, 4},
}};

UdpFirewallConsiderationBase::UdpFirewallConsiderationBase()
    : m_Timer(std::make_unique<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService()))
{
}

UdpFirewallConsiderationBase::~UdpFirewallConsiderationBase()
{
    m_LoggedInConnection.disconnect();
    m_Timer.reset();
}

void UdpFirewallConsiderationBase::Start()
{
    if (m_Active)
        return;
    // Taken first, so that an object no shared pointer owns fails before anything changes.
    const std::weak_ptr<UdpFirewallConsiderationBase> weak =
        std::static_pointer_cast<UdpFirewallConsiderationBase>(shared_from_this());
    CheckGateways();
    m_Active = true;
    const std::shared_ptr<rdhelper::ISettings> settings = Settings();
    m_WasLoggedIn = settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kIs_Logged_In);
    m_LoggedInConnection.disconnect();
    if (settings)
        m_LoggedInConnection = settings->ConnectChanged(rdclientbase::ClientSettingsKeys::kIs_Logged_In,
                                                        [weak](const std::wstring& key, bool previous) {
                                                            if (const auto self = weak.lock())
                                                                self->OnLoggedInChanged(key, previous);
                                                        });
    m_Timer->ExpiresAfter(kObservationTime);
    m_Timer->AsyncWait([weak](const boost::system::error_code& error) {
        if (const auto self = weak.lock())
            self->OnObservationTimeout(error);
    });
}

void UdpFirewallConsiderationBase::Stop()
{
    m_Timer->Cancel();
    EndWatch();
}

void UdpFirewallConsiderationBase::EndWatch()
{
    m_Active = false;
    m_LoggedInConnection.disconnect();
}

void UdpFirewallConsiderationBase::OnObservationTimeout(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    EndWatch();
}

void UdpFirewallConsiderationBase::OnLoggedInChanged(const std::wstring&, bool previous)
{
    const std::shared_ptr<rdhelper::ISettings> settings = Settings();
    if (!m_Active || !m_WasLoggedIn || !previous || !settings ||
        settings->GetBool(rdclientbase::ClientSettingsKeys::kIs_Logged_In) ||
        GetOnlineState() == EOnlineState::ShutDown)
        return;
    // The timer runs on; its expiry only ends the watch again.
    EndWatch();
    DecreaseMaxUdpPunches();
}

void UdpFirewallConsiderationBase::DecreaseMaxUdpPunches()
{
    const std::shared_ptr<rdhelper::ISettings> settings = Settings();
    if (!settings)
        return;
    const uint32_t lowered =
        std::min(uint32_t(settings->GetInt(MachineSettings::kUDPMaxPunches)), kMaxPunchesAfterLoginLoss);
    RD_LOG(Warning, boost::wformat(L"Decrease max UDP punches to %1%") % lowered);
    StoreMaxPunches(*settings, lowered);
}

void UdpFirewallConsiderationBase::CheckGateways()
{
    const std::vector<MACaddress> addresses = GetGatewayMacAddresses(GetDefaultGateways());
    const std::shared_ptr<rdhelper::ISettings> settings = Settings();
    if (!settings)
        return;
    for (const MACaddress& address : addresses) {
        for (const KnownGateway& known : KnownGateways) {
            if (!std::equal(known.vendorPrefix.begin(), known.vendorPrefix.end(), address.GetBytes().begin()))
                continue;
            const uint32_t current = uint32_t(settings->GetInt(MachineSettings::kUDPMaxPunches));
            if (known.maxPunches < current) {
                RD_LOG(Info, boost::wformat(L"Found %1%, reducing max udp punches to %2%") % known.label %
                                 known.maxPunches);
                StoreMaxPunches(*settings, known.maxPunches);
            } else {
                RD_LOG(Info, boost::wformat(L"Found %1%") % known.label);
            }
        }
    }
}

} // namespace rdnetwork
