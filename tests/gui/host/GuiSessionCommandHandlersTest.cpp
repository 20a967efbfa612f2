// The session-command handlers of the GUI's IPC link on a finder of fake sessions: what they
// register, which commands reach which session, the bandwidth report as the session stores it
// (malformed reports logged, the stored capacity kept), and the incoming side's transfer queries.
#include "gui/host/GuiSessionCommandHandlers.h"

#include "core/BCommand.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/ISessionManager.h"
#include "support/IncomingGuiSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace guisessioncommandhandlerstest {
namespace {

using rdgui::ServerClientBaseCommandDispatcher;
using rdgui::ServerClientBaseGuiCommandHandler;
using rdhelper::BCommand;
using rdshared::CConnectParam;

constexpr uint32_t kSession = 41;
constexpr uint32_t kUnknownSession = 42;

class Session : public rdtest::IncomingGuiSession {
public:
    using IncomingGuiSession::IncomingGuiSession;
    void Received_ConferenceInfo(const std::shared_ptr<BCommand>& command) override { conference.push_back(command); }
    bool ProcessIpcCommand(const std::shared_ptr<BCommand>& command) override
    {
        ipc.push_back(command->GetType());
        return true;
    }
    std::vector<std::shared_ptr<BCommand>> conference;
    std::vector<uint8_t> ipc;
};

class Finder : public rdshared::IFindServerClientBase {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t sessionId) override
    {
        const auto found = sessions.find(sessionId);
        return found == sessions.end() ? nullptr : found->second;
    }
    std::map<uint32_t, std::shared_ptr<rdshared::CServerClientBase>> sessions;
};

std::shared_ptr<BCommand> Command(uint8_t commandClass, uint8_t type, uint32_t session)
{
    auto command = std::make_shared<BCommand>(type, commandClass);
    command->SetParamU32(BCommand::ParamSessionId, session);
    return command;
}

std::vector<uint8_t> Capacity(uint32_t capacity, int32_t reliability, uint32_t size = 16)
{
    std::vector<uint8_t> bytes(size);
    if (size >= 16) {
        std::memcpy(bytes.data() + 8, &capacity, 4);
        std::memcpy(bytes.data() + 12, &reliability, 4);
    }
    return bytes;
}

void AppendElement(std::vector<uint8_t>& vector, const std::vector<uint8_t>& element)
{
    const auto length = uint32_t(element.size());
    const auto* prefix = reinterpret_cast<const uint8_t*>(&length);
    vector.insert(vector.end(), prefix, prefix + 4);
    vector.insert(vector.end(), element.begin(), element.end());
}

std::shared_ptr<BCommand> Report(uint32_t session, const std::vector<uint8_t>& elements, uint32_t kind = 1)
{
    auto command = Command(BCommand::ClassSessionControl, ServerClientBaseGuiCommandHandler::kTypeSessionReport, session);
    command->SetParamU32(ServerClientBaseGuiCommandHandler::kParamReportKind, kind);
    if (!elements.empty())
        command->SetParam(ServerClientBaseGuiCommandHandler::kParamCapacities, elements.data(), int32_t(elements.size()));
    return command;
}

class GuiSessionCommandHandlersTest : public testing::Test {
protected:
    GuiSessionCommandHandlersTest()
    {
        params->SessionID = kSession;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        finder->sessions[kSession] = session;
    }
    std::tuple<uint32_t, uint32_t, uint32_t> Stored() const
    {
        const auto stored = params->GetCapacity();
        return {stored.IsSet, stored.Minimum1, stored.Minimum2};
    }

    std::shared_ptr<CConnectParam> params = std::make_shared<CConnectParam>();
    std::shared_ptr<Session> session = std::make_shared<Session>(params);
    std::shared_ptr<Finder> finder = std::make_shared<Finder>();
    std::shared_ptr<ServerClientBaseGuiCommandHandler> handler =
        ServerClientBaseGuiCommandHandler::Create(finder, ServerClientBaseGuiCommandHandler::kValueIncoming, nullptr);
    std::shared_ptr<ServerClientBaseCommandDispatcher> dispatcher =
        ServerClientBaseCommandDispatcher::Create(finder, ServerClientBaseGuiCommandHandler::kValueIncoming, nullptr);
};

} // namespace

TEST_F(GuiSessionCommandHandlersTest, RegistersItsTypesUnderItsValueAndNeverMeetingTypeTwelve)
{
    rdinterprocessbase::IpcCommandTable table;
    handler->GetCommandsToRegister(table);
    dispatcher->GetCommandsToRegister(table);
    EXPECT_EQ(table[BCommand::ClassSessionControl][2], (std::set<uint8_t>{21, 22}));
    const std::set<uint8_t> meeting = table[BCommand::ClassMeeting][2];
    EXPECT_EQ(meeting.size(), 17u);
    EXPECT_FALSE(meeting.count(12));
    EXPECT_TRUE(meeting.count(1) && meeting.count(11) && meeting.count(13) && meeting.count(18));
    EXPECT_EQ(table.size(), 2u);
}

TEST_F(GuiSessionCommandHandlersTest, RoutesBySessionIdAndLeavesUnknownSessionsToTheOtherSide)
{
    EXPECT_TRUE(handler->HandleCommand(Command(BCommand::ClassSessionControl, 21, kSession)));
    EXPECT_FALSE(handler->HandleCommand(Command(BCommand::ClassSessionControl, 21, kUnknownSession)));
    EXPECT_FALSE(handler->HandleCommand(Command(BCommand::ClassSessionControl, 23, kSession)));
    EXPECT_FALSE(handler->HandleCommand(Command(BCommand::ClassMeeting, 21, kSession)));
    EXPECT_EQ(session->conference.size(), 1u);

    EXPECT_TRUE(dispatcher->HandleCommand(Command(BCommand::ClassMeeting, 3, kSession)));
    EXPECT_FALSE(dispatcher->HandleCommand(Command(BCommand::ClassMeeting, 4, kUnknownSession)));
    EXPECT_EQ(session->ipc, std::vector<uint8_t>{3});

    // A report of another kind is taken whether or not the session exists.
    EXPECT_TRUE(handler->HandleCommand(Report(kUnknownSession, {}, 2)));
    EXPECT_FALSE(handler->HandleCommand(Report(kUnknownSession, {})));

    finder.reset();
    EXPECT_FALSE(handler->HandleCommand(Command(BCommand::ClassSessionControl, 21, kSession)));
    EXPECT_FALSE(dispatcher->HandleCommand(Command(BCommand::ClassMeeting, 3, kSession)));
}

// The service forwards another process's commands stamped with that process's type: only its own
// (unstamped, or stamped as the service's) reach the session.
TEST_F(GuiSessionCommandHandlersTest, OnlyTheServicesConferenceInformationAndReportsReachTheSession)
{
    using rdinterprocessbase::InterProcessBase;
    rdtest::LogCapture log;
    std::vector<uint8_t> elements;
    AppendElement(elements, Capacity(500, 1));
    const auto stamped = [](std::shared_ptr<BCommand> command, uint32_t sender) {
        command->SetParamU32(InterProcessBase::ParamSenderType, sender);
        return command;
    };
    for (const uint32_t sender : {InterProcessBase::ProcessTypeDesktop, InterProcessBase::ProcessTypeGUI}) {
        SCOPED_TRACE(sender);
        EXPECT_TRUE(handler->HandleCommand(stamped(Command(BCommand::ClassSessionControl, 21, kSession), sender)));
        EXPECT_TRUE(handler->HandleCommand(stamped(Report(kSession, elements), sender)));
    }
    EXPECT_TRUE(session->conference.empty());
    EXPECT_EQ(std::get<0>(Stored()), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "refused, only the service sends it"), 4);

    EXPECT_TRUE(handler->HandleCommand(
        stamped(Command(BCommand::ClassSessionControl, 21, kSession), InterProcessBase::ProcessTypeService)));
    EXPECT_TRUE(handler->HandleCommand(stamped(Report(kSession, elements), InterProcessBase::ProcessTypeService)));
    EXPECT_EQ(session->conference.size(), 1u);
    EXPECT_EQ(Stored(), std::make_tuple(1u, 500u, 1u));
}

TEST_F(GuiSessionCommandHandlersTest, BandwidthReportStoresTheLeastReliableCapacity)
{
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    constexpr uint32_t kNoReliability = std::numeric_limits<int32_t>::max();
    std::vector<uint8_t> elements;
    AppendElement(elements, Capacity(900, 3));
    AppendElement(elements, Capacity(300, 0));
    AppendElement(elements, Capacity(100, 5, 15));
    AppendElement(elements, Capacity(600, 2));
    EXPECT_TRUE(handler->HandleCommand(Report(kSession, elements)));
    EXPECT_EQ(Stored(), std::make_tuple(1u, 600u, 2u));

    EXPECT_TRUE(handler->HandleCommand(Report(kSession, {})));
    EXPECT_EQ(Stored(), std::make_tuple(1u, kNone, kNoReliability));
}

TEST_F(GuiSessionCommandHandlersTest, MalformedBandwidthReportIsLoggedAndKeepsTheStoredCapacity)
{
    rdtest::LogCapture log;
    std::vector<uint8_t> good;
    AppendElement(good, Capacity(700, 4));
    ASSERT_TRUE(handler->HandleCommand(Report(kSession, good)));

    std::vector<uint8_t> overrun = good;
    overrun.insert(overrun.end(), {200, 0, 0, 0, 1});
    std::vector<uint8_t> shortLength = good;
    shortLength.insert(shortLength.end(), {1, 2});
    for (const auto& bytes : {overrun, shortLength})
        EXPECT_TRUE(handler->HandleCommand(Report(kSession, bytes)));
    EXPECT_EQ(Stored(), std::make_tuple(1u, 700u, 4u));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received_Session_BandwidthReport exception parsing client capacities: "), 2);
}

} // namespace guisessioncommandhandlerstest
