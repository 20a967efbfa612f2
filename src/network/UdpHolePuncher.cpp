#include "network/UdpHolePuncher.h"

#include "core/CCommand.h"
#include "core/LocalAddress.h"
#include "core/TextConversion.h"
#include "ipc/CStrand.h"
#include "network/CProxyConfiguration.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/RDConsoleHandler.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/UdpFirewallConsiderationAndroid.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettings.h"
#include "settings/Settings.h"
#include "transport/AsioSettings.h"
#include "transport/CMasterConnectorAsio.h"
#include "transport/CUdpConnection.h"
#include "transport/IConnection.h"
#include "transport/IUdpSocket.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

namespace rdnetwork {

namespace {

// The connection mode of a meeting route.
constexpr uint32_t kMeetingConnectionMode = 9;
// Flows travel the session's router carrier.
constexpr uint32_t kFlowCarrier = uint32_t(rdhelper::CarrierType::Router);

std::shared_ptr<RDSessionInformation> InformationOf(const rdasiolib::RemoteSession& session)
{
    const std::shared_ptr<RDSessionInformationManager> manager = RDSessionInformationManager::GetInstance();
    return manager ? manager->FindSessionByRemoteSession(&session) : nullptr;
}

} // namespace

UdpHolePuncher::UdpHolePuncher(ParameterSource parameters, ConnectionSource connections)
    : m_Parameters(parameters ? std::move(parameters) : ParameterSource(&UdpHolePuncher::SessionParameters)),
      m_Connections(connections ? std::move(connections) : ConnectionSource([] {
          return rdasiolib::MakeUdpConnectionSetup(rdasiolib::CUdpConnection::CreateLegacy());
      }))
{
}

// Left running, the attempt would hold its socket and keep punching until its establish time-out.
UdpHolePuncher::~UdpHolePuncher() { Stop(); }

HolePunchParameters UdpHolePuncher::SessionParameters(const std::shared_ptr<rdasiolib::RemoteSession>& session)
{
    HolePunchParameters parameters;
    if (const std::shared_ptr<RDSessionInformation> information = session ? InformationOf(*session) : nullptr) {
        parameters.partnerProtocolVersion = int32_t(information->PartnerProtocolVersion);
        parameters.meetingRoute = information->ConnectionMode == kMeetingConnectionMode;
        parameters.partnerId = information->PartnerID;
    }
    if (const auto settings = MachineSettingsInstance.Get()) {
        parameters.clientId = uint32_t(settings->GetInt(rdhelper::Settings::kClientID));
        parameters.pingVersion = settings->GetInt(MachineSettings::kUDPPingVersion);
    }
    if (const auto settings = ClientSettingsInstance.Get())
        parameters.featureFlags = rdclientbase::GetClientFeatureFlags(*settings);
    // Without the network layer's proxy configuration the master server cannot be asked.
    parameters.online = [] { return ProxyConfigurationInstance.Get() != nullptr; };
    if (const auto transport = rdasiolib::GetTransportSettings()) {
        using rdasiolib::AsioSettings;
        parameters.pingDestination1 = rdhelper::WStringToUtf8(transport->GetString(AsioSettings::kUDPPingdestination1));
        parameters.pingDestination2 = rdhelper::WStringToUtf8(transport->GetString(AsioSettings::kUDPPingdestination2));
    }
    parameters.maxPunches = [] {
        const auto settings = MachineSettingsInstance.Get();
        return settings ? settings->GetInt(MachineSettings::kUDPMaxPunches) : int32_t(20);
    };
    parameters.localAddresses = [] {
        std::vector<std::string> addresses;
        for (const std::wstring& address : LocalIPVector())
            addresses.push_back(rdhelper::WStringToUtf8(address));
        return addresses;
    };
    parameters.requestConnectivity = [](uint32_t clientId, uint32_t threadId,
                                        HolePunchParameters::ConnectivityAnswer answer) {
        int32_t protocol = 0;
        if (const auto settings = MachineSettingsInstance.Get())
            protocol = settings->GetInt(MachineSettings::kConnectionProtocol);
        std::optional<rdhelper::ProxyOptions> proxy;
        if (const auto proxies = ProxyConfigurationInstance.Get())
            proxy = proxies->GetCurrentProxyOptions();
        Rondelmark_ClientFunctions::CMasterConnector::GetUDPConnectivity(
            clientId, threadId, std::move(answer), NetworkToConnectionProtocol(uint32_t(protocol)), proxy);
    };
    return parameters;
}

void UdpHolePuncher::Start(const std::shared_ptr<rdasiolib::RemoteSession>& session, bool initiator,
                           ResultHandler onResult, AbortHandler onAbort)
{
    const std::weak_ptr<rdasiolib::RemoteSession> weakSession = session;
    m_Connection = std::make_shared<rdasiolib::EmergingUdpConnection>(
        m_Connections(), [weakSession](const rdhelper::CCommand& command) {
            if (const std::shared_ptr<rdasiolib::RemoteSession> routed = weakSession.lock())
                routed->SendCmd(command, nullptr, nullptr, kFlowCarrier);
        });
    // Punches are lowered behind known gateways and after a lost login.
    m_Connection->SetFirewallConsideration(std::make_shared<UdpFirewallConsiderationAndroid>());
    HolePunchParameters parameters = m_Parameters(session);
    if (!parameters.punchingAllowed)
        parameters.punchingAllowed = [weakSession, weakConnection = std::weak_ptr(m_Connection)] {
            const std::shared_ptr<rdasiolib::EmergingUdpConnection> connection = weakConnection.lock();
            return !connection || PunchingAllowed(weakSession.lock(), *connection);
        };
    m_Machine = HolePunchMachine::Create(
        m_Connection, std::move(parameters), initiator,
        [onResult = std::move(onResult)](rdasiolib::ConnectResult result, bool prepareSwitch) {
            if (onResult)
                onResult(int(result), prepareSwitch);
        },
        std::move(onAbort));
    m_Connection->GetStrand().Dispatch([machine = m_Machine] { machine->Start(); });
}

void UdpHolePuncher::ProcessCommand(const rdhelper::CCommand& command)
{
    if (!m_Machine)
        return;
    m_Connection->GetStrand().Dispatch(
        [machine = m_Machine, copy = command] { machine->DispatchCmd(copy, rdasiolib::IUdpSocket::Endpoint()); });
}

void UdpHolePuncher::Stop()
{
    if (!m_Machine)
        return;
    // On the strand, where the machine's events run, rather than beside them.
    m_Connection->GetStrand().Dispatch([machine = m_Machine, connection = m_Connection] {
        machine->Stop();
        connection->CloseIfNoCarrier();
    });
}

bool UdpHolePuncher::PunchingAllowed(const std::shared_ptr<rdasiolib::RemoteSession>& session,
                                     const rdasiolib::EmergingUdpConnection& connection)
{
    const std::shared_ptr<RDSessionInformation> information = session ? InformationOf(*session) : nullptr;
    if (!information || connection.SupportsCarrierSwitch())
        return true;
    if (information->ConnectionMode == kMeetingConnectionMode)
        return false;
    const bool restricted = connection.GetDetachValue() != 0;
    return !(restricted && information->ConsoleHandlerMember &&
             information->ConsoleHandlerMember->IsLogSessionInConsole());
}

bool UdpHolePuncher::GetLegacyValue() const { return m_Machine && m_Machine->IsPartnerSwitchedToUdp(); }

} // namespace rdnetwork
