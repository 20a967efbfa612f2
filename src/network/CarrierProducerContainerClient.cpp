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

// Attempts a session may make, its own and its partner's together.
constexpr std::size_t kMaxPunchingAttempts = 8;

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
    if (type == CarrierType::UdpToPartner || type == CarrierType::UdpToRouter) {
        // A session already going makes no producer; it is no error on this I/O path.
        const std::shared_ptr<rdasiolib::RemoteSession> session = GetSession().weak_from_this().lock();
        if (!session)
            return nullptr;
        if (type == CarrierType::UdpToPartner) {
            // Every flow after an attempt ended would start another one with a socket of its own.
            if (m_PunchingAttempts >= kMaxPunchingAttempts) {
                if (!std::exchange(m_PunchingRefused, true))
                    RD_LOG(rdhelper::LogLevel::Warning,
                           boost::wformat(L"CarrierProducerContainerClient[%1%]: %2% hole-punching attempts made, "
                                          L"no more in this session") %
                               session->GetInstanceID() % kMaxPunchingAttempts);
                return nullptr;
            }
            ++m_PunchingAttempts;
            return UdpCarrierProducerClient::CreateHolePunchingProducer(session, initiate, ProducedCallback(),
                                                                        FinishedCallback());
        }
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CarrierProducerContainerClient::CreateCarrierProducer: no producer for carrier %1% "
                              L"in this build") %
                   rdhelper::CarrierTypeName(type));
        return nullptr;
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"CarrierProducerContainerClient::CreateCarrierProducer: carrier %1% cannot be requested") %
               int(type));
    return nullptr;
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
