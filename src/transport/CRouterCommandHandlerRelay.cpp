#include "transport/CRouterCommandHandlerRelay.h"

#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "transport/CAsioStatistics.h"
#include "transport/Carrier.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <chrono>
#include <mutex>
#include <vector>

namespace rdasiolib {

namespace {

void Count(uint32_t total) { CAsioStatistics::GetInstance()->AddToTotal(total, 1); }

// Sends the acknowledgement record back to the router command's sender, on the carrier the command
// came on, while the session lives.
std::shared_ptr<rdhelper::CRCmdAck> MakeAck(const rdhelper::RouterCmdHeader& header, rdhelper::CarrierType carrier,
                                            const std::shared_ptr<RemoteSession>& session)
{
    std::weak_ptr<RemoteSession> weak = session;
    return rdhelper::CRCmdAck::Create([weak, header, carrier](rdhelper::CRCmdAck::TContent& content) {
        const std::shared_ptr<RemoteSession> owner = weak.lock();
        if (!owner)
            return;
        rdhelper::BCommand answer(IProcessCommandHandler::kRouterControlAck,
                                  IProcessCommandHandler::kClassRouterControl);
        answer.SetParamU32(IProcessCommandHandler::kParamAckCommandId, header.commandId);
        answer.SetParamU32(IProcessCommandHandler::kParamAckTargetId, header.targetId);
        answer.SetParamU32(IProcessCommandHandler::kParamAckResult, content.result);
        if (content.payloadLength)
            answer.SetParam(IProcessCommandHandler::kParamAckPayload, content.payload.get(),
                            static_cast<int32_t>(content.payloadLength));
        const std::vector<rdhelper::CCommand> pieces = rdhelper::RouterCmd::MakeCCommandsFromBCommand(
            answer, header.senderId, header.targetId, {}, std::chrono::milliseconds(0));
        for (const rdhelper::CCommand& piece : pieces)
            owner->SendCmd(piece, {}, {}, static_cast<uint32_t>(carrier));
        Count(CAsioStatistics::Total_SendRCmdAck);
    });
}

} // namespace

CRouterCommandHandlerRelay::CRouterCommandHandlerRelay(IProcessCommandHandler& handler)
    : m_Handler(handler), m_Pieces(std::make_unique<rdhelper::RouterCmd>())
{
}

CRouterCommandHandlerRelay::~CRouterCommandHandlerRelay() = default;

void CRouterCommandHandlerRelay::ReceivedRouterCmd(const rdhelper::CCommand& command, rdhelper::CarrierType carrier,
                                                   const uint8_t* data)
{
    Count(CAsioStatistics::Total_ReceivedRouterCommand);
    try {
        if (!m_Pieces->AddCCommand(command))
            return;
    } catch (const rdhelper::CException& e) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CRouterCommandHandlerRelay::ReceivedRouterCmd(): dropped, %1%") %
                   rdhelper::Utf8ToWString(e.what()));
        return;
    }
    Count(CAsioStatistics::Total_ProcessRouterCommand);

    const rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(data);
    std::shared_ptr<rdhelper::CRCmdAck> ack;
    if (header.flags & rdhelper::RouterCmdHeader::Flag_AnswerRequested) {
        const std::shared_ptr<Carrier> arrivedOn = m_Handler.GetRemoteSession().GetCarrierByIndex(uint32_t(carrier));
        if (const std::shared_ptr<RemoteSession> session = arrivedOn ? arrivedOn->GetRemoteSession() : nullptr)
            ack = MakeAck(header, carrier, session);
    }

    switch (header.contentKind) {
    case rdhelper::RouterCmdHeader::Content_BCommand: {
        RouterCmdRecord record;
        record.senderId = header.senderId;
        record.targetId = header.targetId;
        record.ack = ack;
        if (m_Pieces->DeserializeBCmd(record.command))
            m_Handler.ProcessRouterCmdBCmd(record);
        break;
    }
    case rdhelper::RouterCmdHeader::Content_CCommand: {
        rdhelper::CCommand carried;
        if (m_Pieces->DeserializeCCmd(carried))
            m_Handler.ProcessRouterCmdCCmd(carried, carrier, header, ack);
        break;
    }
    case rdhelper::RouterCmdHeader::Content_CCommands: {
        std::vector<rdhelper::CCommand> carried;
        // Those read before a bad record still count.
        m_Pieces->DeserializeCCmds(carried);
        for (const rdhelper::CCommand& each : carried)
            m_Handler.ProcessRouterCmdCCmd(each, carrier, header, ack);
        break;
    }
    default: {
        rdhelper::BCommand ignored;
        m_Pieces->DeserializeBCmd(ignored);
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CRouterCommandHandlerRelay::ReceivedRouterCmd(): unknown content kind %1% from %2%") %
                   header.contentKind % header.senderId);
    }
    }
}

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<CRouterCommandHandlerRelayFactory>& InstalledFactory()
{
    static std::shared_ptr<CRouterCommandHandlerRelayFactory> factory =
        std::make_shared<CRouterCommandHandlerRelayFactory>();
    return factory;
}

} // namespace

std::unique_ptr<CRouterCommandHandlerRelay> CRouterCommandHandlerRelayFactory::Create(IProcessCommandHandler& handler)
{
    return std::make_unique<CRouterCommandHandlerRelay>(handler);
}

std::shared_ptr<CRouterCommandHandlerRelayFactory> CRouterCommandHandlerRelayFactory::GetInstance()
{
    std::lock_guard held(FactoryLock());
    return InstalledFactory();
}

void CRouterCommandHandlerRelayFactory::SetInstance(std::shared_ptr<CRouterCommandHandlerRelayFactory> factory)
{
    std::lock_guard held(FactoryLock());
    InstalledFactory() = factory ? std::move(factory) : std::make_shared<CRouterCommandHandlerRelayFactory>();
}

} // namespace rdasiolib
