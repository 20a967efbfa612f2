#include "network/PseudoRoutableCmdHandler.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/ClientIdForServer.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/CCommandSender.h"
#include "network/CSendCommandToMaster.h"
#include "network/MeetingCommandReceiver.h"
#include "network/PseudoRouter.h"
#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"
#include "network/StreamManagerAsio.h"
#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"

#include <boost/format.hpp>

#include <climits>
#include <vector>

namespace rdnetwork {

namespace {

void AppendReportU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

PseudoRoutableCmdHandler::PseudoRoutableCmdHandler(RDSessionInformation& session)
    : m_Session(session), m_Router(std::make_shared<CPseudoRouter>(session)),
      m_LogLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([&session] {
          return L"PseudoRoutableCmdHandler[" + std::to_wstring(session.RemoteSessionID) + L"]";
      }))
{
}

PseudoRoutableCmdHandler::~PseudoRoutableCmdHandler() = default;

std::shared_ptr<CPseudoRouter> PseudoRoutableCmdHandler::GetPseudoRouter() const
{
    return std::atomic_load(&m_Router);
}

void PseudoRoutableCmdHandler::ReceivedCCommand(const rdhelper::CCommand& command)
{
    const std::shared_ptr<CPseudoRouter> router = GetPseudoRouter();
    if (!router || !router->ReceiveFromRouterIfActive(command))
        ForwardCCommandToLocal(command);
}

void PseudoRoutableCmdHandler::ForwardCCommandToLocal(const rdhelper::CCommand& command)
{
    if (command.GetType() == rdhelper::CMD_DATA_STREAM) {
        if (m_Session.StreamManagerMember)
            m_Session.StreamManagerMember->PostIncomingStreamCommand(command, false);
        return;
    }
    if (command.GetType() != rdhelper::CMD_MEETING_CONTROL)
        return;
    // Exactly one meeting command, every byte of it.
    const uint32_t length = command.GetLength();
    rdhelper::BCommand meeting;
    if (length == 0 || length > uint32_t(INT32_MAX) ||
        meeting.TryDeserialize(command.GetData(), static_cast<int32_t>(length)) != static_cast<int32_t>(length)) {
        RD_LOG_LIMITED(*m_LogLimiter, L"ForwardCCommandToLocal(): deserialize failed!", rdhelper::LogLevel::Error,
                       boost::wformat(L"PseudoRoutableCmdHandler[%1%]::ForwardCCommandToLocal(): deserialize failed!") %
                           m_Session.RemoteSessionID);
        return;
    }
    if (m_Session.MeetingCommandReceiverMember)
        m_Session.MeetingCommandReceiverMember->ProcessBCommand(meeting);
}

void PseudoRoutableCmdHandler::SendCCommand(const rdhelper::CCommand& command, Handler handler)
{
    const std::shared_ptr<CPseudoRouter> router = GetPseudoRouter();
    if (router && router->IsActive())
        router->SendFromLocal(command, std::move(handler), {});
    else
        SendCCommandToRouter(command, std::move(handler), {});
}

void PseudoRoutableCmdHandler::SendCCommandToRouter(const rdhelper::CCommand& command, Handler handler,
                                                    Handler ackHandler)
{
    if (m_Session.CCommandSenderMember)
        m_Session.CCommandSenderMember->Send(command, std::move(handler), std::move(ackHandler), kSelectorActive);
    else
        rdasiolib::PostCompletionHandlers(std::move(handler), std::move(ackHandler),
                                          rdasiolib::error::MakeAsioLibError(CPseudoRouter::kErrorNoSession));
}

uint32_t PseudoRoutableCmdHandler::ComputeOptionValue() const
{
    return m_Session.ParticipantManagerMember && m_Session.ParticipantManagerMember->CheckSessionOptions() ? 2 : 1;
}

void PseudoRoutableCmdHandler::StartPseudoRouter()
{
    const uint32_t optionValue = ComputeOptionValue();
    if (const std::shared_ptr<CPseudoRouter> router = GetPseudoRouter())
        router->Start(m_Session.MeetingBlock.MeetingControlNumber, optionValue);
}

void PseudoRoutableCmdHandler::StopPseudoRouter()
{
    // The router hands on what waited before the pointer goes: a command received meanwhile takes
    // the ordinary way once the pointer is gone and must not overtake what the stop delivers.
    if (const std::shared_ptr<CPseudoRouter> current = GetPseudoRouter())
        current->Stop();
    std::atomic_exchange(&m_Router, std::shared_ptr<CPseudoRouter>());
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"PseudoRoutableCmdHandler[%1%]::StopPseudoRouter(): PseudoRouter has been stopped") %
               m_Session.RemoteSessionID);
}

bool PseudoRoutableCmdHandler::IsPseudoRouterActive() const
{
    const std::shared_ptr<CPseudoRouter> router = GetPseudoRouter();
    return router && router->IsActive();
}

std::shared_ptr<rdhelper::BCommand> PseudoRoutableCmdHandler::MakeStatisticsReport() const
{
    const uint32_t meetingNumber = m_Session.MeetingBlock.MeetingNumber();
    const uint32_t controlNumber = m_Session.MeetingBlock.MeetingControlNumber;
    if (meetingNumber == 0 || controlNumber == 0)
        return nullptr;
    const std::shared_ptr<CPseudoRouter> router = GetPseudoRouter();
    const std::shared_ptr<CPseudoRoutingSession> routing = router ? router->GetRoutingSession() : nullptr;
    if (!routing || routing->GetMode() != CPseudoRouter::kModeRouting)
        return nullptr;

    routing->RecordAllParticipantsLeft(true);
    std::vector<uint8_t> records;
    for (const auto& record : routing->GetParticipantRecords()) {
        const std::vector<uint8_t> bytes = rdasiolib::CMeetingControl::SerializeParticipantRecord(record);
        AppendReportU32(records, static_cast<uint32_t>(bytes.size()));
        records.insert(records.end(), bytes.begin(), bytes.end());
    }
    auto report = std::make_shared<rdhelper::BCommand>(kStatisticsType, kStatisticsClass);
    report->SetParamU32(kParamMeetingNumber, meetingNumber);
    report->SetParamU32(kParamPeakParticipants, routing->GetPeakParticipantCount());
    report->SetParamU32(kParamTimeToPeak, routing->GetTimeToPeak());
    report->SetParamU32(kParamMeetingControlNumber, controlNumber);
    report->SetParamU32(kParamOptionValue, routing->GetOptionValue());
    report->SetParam(kParamParticipantRecords, records.data(), static_cast<int32_t>(records.size()));
    return report;
}

void PseudoRoutableCmdHandler::SendStatisticsToMaster(rdhelper::BCommand& report)
{
    CSendCommandToMaster::SendBCommandToMaster(report, static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L"")));
}

void PseudoRoutableCmdHandler::SessionEnded()
{
    if (m_Reported.exchange(true))
        return;
    if (const std::shared_ptr<rdhelper::BCommand> report = MakeStatisticsReport())
        SendStatisticsToMaster(*report);
}

void PseudoRoutableCmdHandler::Shutdown()
{
    SessionEnded();
}

} // namespace rdnetwork
