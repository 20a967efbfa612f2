#include "network/PseudoRouterFactories.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/IRemoteSender.h"
#include "network/MeetingControl.h"
#include "network/PseudoRemoteSenders.h"
#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"
#include "transport/PriorizedCommmand.h"

#include <boost/format.hpp>

#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace rdnetwork {

namespace {

// The version the base factory gives its records.
constexpr uint8_t kCommandVersion = 1;

// The pseudo router's two senders are known by their exact type first: the general cast walks the
// class tree and compares type names, for every routed packet.
CPseudoRemoteSender* AsPseudoSender(rdasiolib::IRemoteSender& sender)
{
    const std::type_info& type = typeid(sender);
    if (type == typeid(CLoopbackSender) || type == typeid(CRelaySender))
        return static_cast<CPseudoRemoteSender*>(&sender);
    return dynamic_cast<CPseudoRemoteSender*>(&sender);
}

} // namespace

CParticipantPseudoRouter::CParticipantPseudoRouter(const rdhelper::BCommand& participantCommand)
    : CParticipantRouter(participantCommand),
      m_LogLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [name = L"CParticipantPseudoRouter" + rdasiolib::CMeetingControl::IdText(GetId())] { return name; }))
{
}

CParticipantPseudoRouter::~CParticipantPseudoRouter() = default;

void CParticipantPseudoRouter::SendPriorizedCommand(const CommandPtr& command)
{
    if (!command)
        return;
    const std::shared_ptr<rdasiolib::IRemoteSender> sender = GetRemoteSession();
    if (!sender) {
        RD_LOG_LIMITED(*m_LogLimiter, L"SendPriorizedCommand(): RemoteSession not valid", rdhelper::LogLevel::Error,
                       boost::wformat(L"CParticipantPseudoRouter%1%::SendPriorizedCommand(): RemoteSession not valid") %
                           rdasiolib::CMeetingControl::IdText(GetId()));
        rdasiolib::PostCompletionHandlers(command->m_CompletionHandler, command->m_AcknowledgeHandler,
                                          rdasiolib::error::make_error_code(rdasiolib::error::no_gateway_session));
        return;
    }
    if (command->m_OnDequeued)
        command->m_OnDequeued();
    // The pseudo router's own senders keep the shared record rather than a copy of the packet.
    if (CPseudoRemoteSender* const pseudo = AsPseudoSender(*sender)) {
        pseudo->SendRouted(command);
        return;
    }
    sender->SendCommand(command->m_Command, command->m_CompletionHandler, command->m_AcknowledgeHandler,
                        rdasiolib::IRemoteSender::kActiveCarrier);
}

std::shared_ptr<rdasiolib::CParticipantRouter>
CParticipantPseudoRouterFactory::CreateRouter(const rdhelper::BCommand& participantCommand)
{
    return std::make_shared<CParticipantPseudoRouter>(participantCommand);
}

struct CPriorizedCommandUDPDataFactory::Kept {
    std::mutex lock;
    std::vector<std::unique_ptr<rdasiolib::PriorizedCommmand>> records;

    Kept() { records.reserve(kKeptRecords); }
    std::unique_ptr<rdasiolib::PriorizedCommmand> Take()
    {
        std::lock_guard held(lock);
        if (records.empty())
            return nullptr;
        std::unique_ptr<rdasiolib::PriorizedCommmand> record = std::move(records.back());
        records.pop_back();
        return record;
    }
    void Give(rdasiolib::PriorizedCommmand* released) noexcept
    {
        std::unique_ptr<rdasiolib::PriorizedCommmand> record(released);
        // Released here, as a record's end releases them: the packet completes now.
        record->m_CompletionHandler = nullptr;
        record->m_AcknowledgeHandler = nullptr;
        record->m_OnDequeued = nullptr;
        record->m_Command.SetAttachment(nullptr);
        if (record->m_Command.GetLength() > kKeptBytes)
            return;
        std::lock_guard held(lock);
        // Room reserved: the push cannot allocate.
        if (records.size() < kKeptRecords)
            records.push_back(std::move(record));
    }
};

CPriorizedCommandUDPDataFactory::CPriorizedCommandUDPDataFactory() : m_Kept(std::make_shared<Kept>()) {}

CPriorizedCommandUDPDataFactory::~CPriorizedCommandUDPDataFactory() = default;

std::shared_ptr<rdasiolib::PriorizedCommmand>
CPriorizedCommandUDPDataFactory::Create(const rdhelper::CCommand& command, int32_t priority, uint32_t commandNumber,
                                        uint8_t streamFlag, uint32_t streamId, const Handler& first,
                                        const Handler& second)
{
    std::unique_ptr<rdasiolib::PriorizedCommmand> record = m_Kept->Take();
    if (!record) {
        record = std::make_unique<rdasiolib::PriorizedCommmand>(command, priority, commandNumber, streamFlag != 0,
                                                                 streamId, kCommandVersion, first, second);
    } else {
        rdhelper::CCommand& copy = record->m_Command;
        if (command.GetLength() == 0)
            copy = rdhelper::CCommand(command.GetType());
        else
            std::memcpy(copy.AssignUninitialised(command.GetType(), command.GetLength()), command.GetData(),
                        command.GetLength());
        copy.SetSendClass(command.GetSendClass());
        copy.SetMarks(command.GetMarks());
        if (command.GetAttachment())
            copy.SetAttachment(command.GetAttachment()->Clone());
        record->m_Priority = priority;
        record->m_CommandVersion = kCommandVersion;
        record->m_SequenceNumber = commandNumber;
        record->m_StreamFlag = streamFlag != 0;
        record->m_StreamId = streamId;
        record->m_CompletionHandler = first;
        record->m_AcknowledgeHandler = second;
    }
    // Should the shared pointer's own allocation fail, its deleter takes the record back.
    return std::shared_ptr<rdasiolib::PriorizedCommmand>(
        record.release(), [kept = m_Kept](rdasiolib::PriorizedCommmand* released) { kept->Give(released); });
}

std::size_t CPriorizedCommandUDPDataFactory::KeptRecords() const
{
    std::lock_guard held(m_Kept->lock);
    return m_Kept->records.size();
}

} // namespace rdnetwork
