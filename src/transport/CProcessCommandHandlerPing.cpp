#include "transport/CProcessCommandHandlerPing.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "transport/AsioSettings.h"
#include "transport/Carrier.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

namespace rdasiolib {

using SimplePinger = CProcessCommandHandlerPing::SimplePinger;

namespace {

uint32_t OwnClientID()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    return settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
}

} // namespace

SimplePinger::SimplePinger(ResultCallback callback, uint32_t expectedAnswer)
    : m_Strand(*rdhelper::CIOService::GetIOService()), m_Callback(std::move(callback)), m_ExpectedAnswer(expectedAnswer)
{
}

SimplePinger::~SimplePinger()
{
    Report(false);
}

void SimplePinger::Report(bool result)
{
    ResultCallback callback = std::move(m_Callback);
    m_Callback = nullptr;
    if (callback)
        callback(result);
}

void SimplePinger::SimplePingerConnect(bool sendPing, const std::shared_ptr<RemoteSession>& session,
                                       ConnectResult result)
{
    if (result != ConnectResult_Connected) {
        Report(false);
        return;
    }
    if (!sendPing) {
        Report(true);
        return;
    }
    const std::shared_ptr<Carrier> carrier = session ? session->GetCarrier(RemoteSession::kActiveCarrierSelector) : nullptr;
    if (!carrier) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"CProcessCommandHandlerPing::SimplePingerConnect: remote session has no carrier");
        return;
    }
    uint8_t payload[4];
    rdhelper::WriteLittleEndian<uint32_t>(payload, OwnClientID());
    carrier->SendCmd(rdhelper::CCommand(rdhelper::CMD_PING, payload, sizeof payload), nullptr, nullptr);
    carrier->StartReading();
}

void SimplePinger::SimplePingerAnswer(const std::shared_ptr<RemoteSession>& session, uint32_t answer)
{
    Report(answer != 0 && (m_ExpectedAnswer == 0 || m_ExpectedAnswer == answer));
    if (session)
        session->Disconnect(0);
}

SimplePinger::ConnectHandler SimplePinger::BindConnect(const std::shared_ptr<SimplePinger>& pinger, bool sendPing)
{
    return [pinger, sendPing](std::shared_ptr<RemoteSession> session, ConnectResult result) {
        pinger->m_Strand.Dispatch(
            [pinger, sendPing, session, result] { pinger->SimplePingerConnect(sendPing, session, result); });
    };
}

SimplePinger::AnswerHandler SimplePinger::BindAnswer(const std::shared_ptr<SimplePinger>& pinger)
{
    return [pinger](std::shared_ptr<RemoteSession> session, uint32_t answer) {
        pinger->m_Strand.Dispatch([pinger, session, answer] { pinger->SimplePingerAnswer(session, answer); });
    };
}

} // namespace rdasiolib
