#include "transport/CProcessCommandHandlerPing.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "transport/AsioSettings.h"
#include "transport/Carrier.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

namespace rdasiolib {

using SimplePinger = CProcessCommandHandlerPing::SimplePinger;

namespace {

uint32_t PingOwnClientID()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    return settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
}

} // namespace

SimplePinger::SimplePinger(ResultCallback callback, uint32_t expectedAnswer,
                           rdhelper::CDeadlineTimer::Clock::duration answerWait)
    : m_Strand(*rdhelper::CIOService::GetIOService()), m_Callback(std::move(callback)), m_ExpectedAnswer(expectedAnswer),
      m_AnswerWait(answerWait), m_AnswerTimer(*rdhelper::CIOService::GetIOService())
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
    m_AnswerTimer.Cancel();
    if (callback)
        callback(result);
}

void SimplePinger::AwaitAnswer(const std::shared_ptr<RemoteSession>& session)
{
    m_AnswerTimer.ExpiresAfter(m_AnswerWait);
    // Weak both: a pinger that reported, or a session that ended, needs no time-out.
    m_AnswerTimer.AsyncWait([weak = weak_from_this(), weakSession = std::weak_ptr<RemoteSession>(session)](
                                const boost::system::error_code& error) {
        const std::shared_ptr<SimplePinger> pinger = weak.lock();
        if (error || !pinger)
            return;
        pinger->m_Strand.Dispatch([pinger, weakSession] {
            if (!pinger->m_Callback)
                return;
            RD_LOG(rdhelper::LogLevel::Info, L"CProcessCommandHandlerPing::SimplePinger: no answer to the ping");
            pinger->Report(false);
            if (const std::shared_ptr<RemoteSession> session = weakSession.lock())
                session->Disconnect(0);
        });
    });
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
    rdhelper::WriteLittleEndian<uint32_t>(payload, PingOwnClientID());
    carrier->SendCmd(rdhelper::CCommand(rdhelper::CMD_PING, payload, sizeof payload), nullptr, nullptr);
    carrier->StartReading();
    AwaitAnswer(session);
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

std::shared_ptr<RemoteSession> CProcessCommandHandlerPing::Ping(const std::string& address, uint16_t port,
                                                                const std::optional<rdhelper::ProxyOptions>& proxy,
                                                                uint32_t expectedAnswer, bool sendPing,
                                                                SimplePinger::ResultCallback callback)
{
    auto pinger = std::make_shared<SimplePinger>(std::move(callback), expectedAnswer);
    const ConnectionTables::ConnectionProtocol protocol = ConnectionTables::GetProtocolFromPort(port);
    ConnectHandler connect = SimplePinger::BindConnect(pinger, sendPing);
    AnswerHandler answer = sendPing ? SimplePinger::BindAnswer(pinger) : AnswerHandler();
    return CreatePinger(address, protocol, proxy, std::move(connect), std::move(answer));
}

int CProcessCommandHandlerPing::ConnectTimeoutSeconds(ConnectionTables::ConnectionProtocol protocol)
{
    switch (protocol) {
    case ConnectionTables::Http: return 6;
    case ConnectionTables::Port443: return 5;
    default: return 3;
    }
}

std::shared_ptr<RemoteSession> CProcessCommandHandlerPing::CreatePinger(
    const std::string& address, ConnectionTables::ConnectionProtocol protocol,
    const std::optional<rdhelper::ProxyOptions>& proxy, ConnectHandler connectHandler, AnswerHandler answerHandler)
{
    RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [answerHandler](RemoteSession& session) {
        return std::make_unique<CProcessCommandHandlerPing>(session, answerHandler);
    };
    factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };

    // Refused protocols throw out of here; an unknown one yields no connection.
    std::shared_ptr<IConnection> connection =
        IConnection::CreateConnection(protocol, RemoteSession::SessionType_Ping, factories);
    std::shared_ptr<RemoteSession> session = connection ? connection->GetRemoteSession() : nullptr;
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CProcessCommandHandlerPing::CreatePinger(): no connection for protocol %1%") %
                   ConnectionTables::GetProtocolName(protocol));
        if (connection)
            connection->Close(false);
        if (connectHandler)
            connectHandler(nullptr, ConnectResult_Failed);
        return nullptr;
    }

    const uint16_t port = GetDefaultPort(protocol);
    connection->Connect(
        address, port, proxy,
        [session, connectHandler](ConnectResult result) {
            if (connectHandler)
                connectHandler(session, result);
        },
        ConnectTimeoutSeconds(protocol));
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CProcessCommandHandlerPing[%1%]::CreatePinger(): %2%:%3%, Connection %4%") %
               session->GetInstanceID() % rdhelper::Utf8ToWString(address) % port % connection->GetConnectionId());
    return session;
}

CProcessCommandHandlerPing::CProcessCommandHandlerPing(RemoteSession& session, AnswerHandler answerHandler)
    : IProcessCommandHandler(session), m_AnswerHandler(std::move(answerHandler))
{
}

CProcessCommandHandlerPing::~CProcessCommandHandlerPing()
{
    if (!m_Answered)
        Answer(nullptr, 0);
}

void CProcessCommandHandlerPing::ReceivedCmdPingOk(const CCommand& command, CarrierType, const Ack&)
{
    m_Answered = true;
    const uint32_t answer = command.GetLength() == 4 ? rdhelper::ReadLittleEndian<uint32_t>(command.GetData()) : 0;
    Answer(GetRemoteSession().shared_from_this(), answer);
}

void CProcessCommandHandlerPing::Answer(const std::shared_ptr<RemoteSession>& session, uint32_t answer)
{
    AnswerHandler handler = std::move(m_AnswerHandler);
    m_AnswerHandler = nullptr;
    if (handler)
        handler(session, answer);
}

} // namespace rdasiolib
