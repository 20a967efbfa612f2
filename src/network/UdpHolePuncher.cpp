#include "network/UdpHolePuncher.h"

#include "core/CCommand.h"
#include "ipc/CStrand.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettings.h"
#include "settings/Settings.h"
#include "transport/CUdpConnection.h"
#include "transport/IConnection.h"
#include "transport/IUdpSocket.h"
#include "transport/RemoteSession.h"

namespace rdnetwork {

namespace {

// The connection mode of a meeting route.
constexpr uint32_t kMeetingConnectionMode = 9;
// Flows travel the session's router carrier.
constexpr uint32_t kRouterCarrier = uint32_t(rdhelper::CarrierType::Router);

std::shared_ptr<RDSessionInformation> InformationOf(const rdasiolib::RemoteSession& session)
{
    const std::shared_ptr<RDSessionInformationManager> manager = RDSessionInformationManager::GetInstance();
    if (!manager)
        return nullptr;
    for (const std::shared_ptr<RDSessionInformation>& information : manager->GetSessions(-1))
        if (information->RemoteSession.lock().get() == &session)
            return information;
    return nullptr;
}

} // namespace

UdpHolePuncher::UdpHolePuncher(ParameterSource parameters, ConnectionSource connections)
    : m_Parameters(parameters ? std::move(parameters) : ParameterSource(&UdpHolePuncher::SessionParameters)),
      m_Connections(connections ? std::move(connections) : ConnectionSource([] {
          return rdasiolib::MakeUdpConnectionSetup(rdasiolib::CUdpConnection::CreateLegacy());
      }))
{
}

UdpHolePuncher::~UdpHolePuncher() = default;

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
    return parameters;
}

void UdpHolePuncher::Start(const std::shared_ptr<rdasiolib::RemoteSession>& session, bool initiator,
                           ResultHandler onResult, AbortHandler onAbort)
{
    const std::weak_ptr<rdasiolib::RemoteSession> weakSession = session;
    m_Connection = std::make_shared<rdasiolib::EmergingUdpConnection>(
        m_Connections(), [weakSession](const rdhelper::CCommand& command) {
            if (const std::shared_ptr<rdasiolib::RemoteSession> routed = weakSession.lock())
                routed->SendCmd(command, nullptr, nullptr, kRouterCarrier);
        });
    m_Machine = HolePunchMachine::Create(
        m_Connection, m_Parameters(session), initiator,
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

bool UdpHolePuncher::GetLegacyValue() const { return m_Machine && m_Machine->IsPartnerSwitchedToUdp(); }

} // namespace rdnetwork
