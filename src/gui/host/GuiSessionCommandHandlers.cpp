#include "gui/host/GuiSessionCommandHandlers.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "ipc/InterProcessBase.h"
#include "session/ISessionManager.h"

#include <boost/format.hpp>

#include <cstring>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

namespace {

constexpr uint32_t kCapacityElementSize = 16;
constexpr uint32_t kCapacityOffset = 8;
constexpr uint32_t kReliabilityOffset = 12;

ClientCapacity ReadClientCapacity(const rdhelper::ByteArrayTuple& bytes)
{
    ClientCapacity entry;
    if (bytes.length != kCapacityElementSize)
        return entry;
    std::memcpy(&entry.capacity, bytes.begin() + kCapacityOffset, sizeof entry.capacity);
    std::memcpy(&entry.reliability, bytes.begin() + kReliabilityOffset, sizeof entry.reliability);
    return entry;
}

std::shared_ptr<rdshared::CServerClientBase> FindSession(const std::weak_ptr<rdshared::IFindServerClientBase>& finder,
                                                         const BCommand& command, uint8_t sessionParam)
{
    const auto manager = finder.lock();
    if (!manager)
        return nullptr;
    return manager->FindServerClientBase(command.GetParamU32(sessionParam).value);
}

} // namespace

bool SentByTheService(const BCommand& command)
{
    using rdinterprocessbase::InterProcessBase;
    const auto sender = command.GetParamU32(InterProcessBase::ParamSenderType);
    return !sender.length || sender.value == InterProcessBase::ProcessTypeService;
}

std::vector<ClientCapacity> ReadClientCapacities(const BCommand& command, uint8_t param)
{
    return command.GetParamVector(param, ReadClientCapacity).value;
}

ServerClientBaseGuiCommandHandler::ServerClientBaseGuiCommandHandler(
    std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value)
    : m_finder(std::move(finder)),
      m_value(value),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [value] { return L"ServerClientBaseGuiCommandHandler[" + std::to_wstring(value) + L"]"; }))
{
}

ServerClientBaseGuiCommandHandler::~ServerClientBaseGuiCommandHandler() = default;

std::shared_ptr<ServerClientBaseGuiCommandHandler>
ServerClientBaseGuiCommandHandler::Create(std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value,
                                          const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler =
        rdinterprocessbase::MakeIpcCommandHandler<ServerClientBaseGuiCommandHandler>(std::move(finder), value);
    RegisterForCommands(handler, link);
    return handler;
}

void ServerClientBaseGuiCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassSessionControl][m_value].insert({kTypeSessionReport, kTypeConferenceInfo});
}

bool ServerClientBaseGuiCommandHandler::HandleCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl)
        return false;
    // Only the service reports on a session; taken here, a refused command reaches no other
    // side's handler either.
    if (!SentByTheService(*command)) {
        if (command->GetType() == kTypeConferenceInfo || command->GetType() == kTypeSessionReport) {
            RD_LOG_LIMITED(*m_logLimiter, L"session command of another process", LogLevel::Warning,
                           boost::wformat(L"ServerClientBaseGuiCommandHandler: command %1% of process type %2% "
                                          L"refused, only the service sends it") %
                               unsigned(command->GetType()) %
                               command->GetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType).value);
            return true;
        }
        return false;
    }
    switch (command->GetType()) {
    case kTypeConferenceInfo:
        return ReceivedConferenceInfoCommand(command);
    case kTypeSessionReport:
        return Received_Session_BandwidthReport(command);
    default:
        return false;
    }
}

bool ServerClientBaseGuiCommandHandler::ReceivedConferenceInfoCommand(const std::shared_ptr<BCommand>& command)
{
    const auto session = std::dynamic_pointer_cast<CServerClientBaseGUI>(FindSession(m_finder, *command, kParamSessionId));
    if (!session)
        return false;
    session->Received_ConferenceInfo(command);
    return true;
}

bool ServerClientBaseGuiCommandHandler::Received_Session_BandwidthReport(const std::shared_ptr<BCommand>& command)
{
    if (command->GetParamU32(kParamReportKind).value != kReportBandwidth)
        return true;
    const auto session = std::dynamic_pointer_cast<CServerClientBaseGUI>(FindSession(m_finder, *command, kParamSessionId));
    if (!session)
        return false;
    try {
        session->ApplyCapacityReport(ReadClientCapacities(*command, kParamCapacities));
    } catch (const rdhelper::CException& e) {
        RD_LOG_LIMITED(*m_logLimiter, L"Received_Session_BandwidthReport exception", LogLevel::Error,
                       L"Received_Session_BandwidthReport exception parsing client capacities: " +
                           rdhelper::Utf82WString(e.what()));
    }
    return true;
}

ServerClientBaseCommandDispatcher::ServerClientBaseCommandDispatcher(
    std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value)
    : m_finder(std::move(finder)), m_value(value)
{
}

std::shared_ptr<ServerClientBaseCommandDispatcher>
ServerClientBaseCommandDispatcher::Create(std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value,
                                          const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto dispatcher =
        rdinterprocessbase::MakeIpcCommandHandler<ServerClientBaseCommandDispatcher>(std::move(finder), value);
    RegisterForCommands(dispatcher, link);
    return dispatcher;
}

void ServerClientBaseCommandDispatcher::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    auto& types = table[BCommand::ClassMeeting][m_value];
    for (uint8_t type = 1; type <= 18; ++type)
        if (type != kUntakenMeetingType)
            types.insert(type);
}

bool ServerClientBaseCommandDispatcher::HandleCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return false;
    const auto session = FindSession(m_finder, *command, kParamSessionId);
    return session && session->ProcessIpcCommand(command);
}

} // namespace rdgui
