#include "network/CarrierProducerContainerClient.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "network/NetworkSingletons.h"
#include "network/UdpCarrierProducerClient.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <utility>

namespace rdnetwork {

namespace {

using rdhelper::CarrierType;

// Attempts of each kind a session may make, its own and its partner's (or router's) together.
constexpr std::size_t kMaxAttempts = 8;

bool SettingOn(const wchar_t* key)
{
    const auto settings = MachineSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

} // namespace

std::shared_ptr<rdasiolib::CarrierProducerContainer> CarrierProducerContainerClient::Create(rdasiolib::RemoteSession& session)
{
    return std::make_shared<CarrierProducerContainerClient>(session);
}

std::shared_ptr<rdasiolib::CarrierProducer> CarrierProducerContainerClient::CreateCarrierProducer(CarrierType type,
                                                                                              bool initiate)
{
    if (type != CarrierType::UdpToPartner && type != CarrierType::UdpToRouter) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CarrierProducerContainerClient::CreateCarrierProducer: carrier %1% cannot be requested") %
                   int(type));
        return nullptr;
    }
    // A session already going makes no producer; it is no error on this I/O path.
    const std::shared_ptr<rdasiolib::RemoteSession> session = GetSession().weak_from_this().lock();
    if (!session)
        return nullptr;
    const bool toPartner = type == CarrierType::UdpToPartner;
    // The session's marked commands ask for the router link whatever the user chose.
    if (!toPartner && !SettingOn(rdclientbase::ClientSettingsKeys::kUDPToRouter)) {
        if (!std::exchange(m_RouterLinkOff, true))
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"CarrierProducerContainerClient[%1%]: UDPToRouter is off, no UdpToRouter carrier") %
                       session->GetInstanceID());
        return nullptr;
    }
    // Every command after an attempt ended would start another one with a socket of its own.
    Attempts& attempts = toPartner ? m_Punching : m_RouterLinks;
    if (attempts.made >= kMaxAttempts) {
        if (!std::exchange(attempts.refused, true))
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(
                       L"CarrierProducerContainerClient[%1%]: %2% %3% attempts made, no more in this session") %
                       session->GetInstanceID() % kMaxAttempts % (toPartner ? L"hole-punching" : L"UdpToRouter"));
        return nullptr;
    }
    ++attempts.made;
    if (toPartner)
        return UdpCarrierProducerClient::CreateHolePunchingProducer(session, initiate, ProducedCallback(),
                                                                    FinishedCallback());
    return UdpCarrierProducerClient::CreateUdpToRouterProducer(session, initiate, ProducedCallback(),
                                                               FinishedCallback());
}

void CarrierProducerContainerClient::ProcessCommand(const rdhelper::CCommand& command)
{
    namespace Keys = rdclientbase::ClientSettingsKeys;
    CarrierType type = CarrierType::None;
    const wchar_t* setting = nullptr;
    switch (command.GetType()) {
    case rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP:
    case rdhelper::CMD_UDPFLOWCONTROL:
        type = CarrierType::UdpToPartner;
        setting = Keys::kUseUDP;
        break;
    case rdhelper::CMD_REQUEST_UDP_TO_ROUTER:
        type = CarrierType::UdpToRouter;
        setting = Keys::kUDPToRouter;
        break;
    default: return;
    }
    if (!SettingOn(setting) || GetSession().IsCarrierLive(type))
        return;
    if (const std::shared_ptr<rdasiolib::CarrierProducer> producer = GetProducer(type).producer)
        producer->ProcessCommand(command);
}

} // namespace rdnetwork
