// Partner commands both ways between two session records of one process: a local process's class-4
// command goes through the IPC server to its record's partner command sender and the legacy data
// sender, whose data commands the partner record's command receiver takes; the partner's
// accumulator rebuilds the commands and its partner command receiver hands each to the processes
// that its type and the record's direction name. The IPC server is real and records what it sends;
// the local processes are stand-ins over loopback TCP.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "crypto/CAESEncryption.h"
#include "ipc/UserIdentity.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CTerminalServer.h"
#include "network/DataCmdSender.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDCommandReceiver.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/ConnectionGuard.h"
#include "network/SessionMembers.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordedDesktopStart.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/RecordingLocalProcess.h"
#include "support/SilentRemoteSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace partnercommandstest {
namespace {

using rdhelper::BCommand;
using rdnetwork::RDSessionInformation;
using rdtest::RecordingLocalProcess;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kGui = 2;
constexpr uint32_t kDesktop = 4;
constexpr uint32_t kOutgoing = 2;
constexpr uint32_t kIncoming = 4;
constexpr int kElsewhere = 4242;
constexpr uint32_t kDialledPartner = 123456;

Bytes Material(uint8_t seed)
{
    Bytes key(rdhelper::CAESEncryption::KeyMaterialSize);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(seed + 13 * i);
    return key;
}

// What one record sends the other: each data command goes straight into the other's receiver.
// The receiving record is held only while a command goes in: a command the service's thread still
// carries as the test ends must not reach a record the test is letting go.
void Link(RDSessionInformation& from, const std::shared_ptr<RDSessionInformation>& to)
{
    from.CCommandSenderMember->FilterSignal.connect(
        [weak = std::weak_ptr<RDSessionInformation>(to)](const rdhelper::CCommand& command) {
            if (const auto held = weak.lock())
                held->CCommandReceiverMember->ReceiveCCommand(command);
            return true;
        });
}

// The two directions of the session key, crossed between the partners.
void Key(RDSessionInformation& session, const Bytes& out, const Bytes& in)
{
    auto key = std::make_shared<rdhelper::CAESEncryption>();
    key->SetKey(out.data(), uint32_t(out.size()));
    key->SetKey2(in.data(), uint32_t(in.size()));
    session.SessionKey = key;
    session.EncryptionStatus = 1;
    session.PartnerProtocolVersion = 35;
}

BCommand PartnerCommand(uint8_t type, uint32_t rdSessionId, const std::string& body)
{
    BCommand command(type, BCommand::ClassSession);
    command.SetParam(1, body.data(), int32_t(body.size()));
    command.SetParamU32(BCommand::ParamSessionId, rdSessionId);
    return command;
}

std::string Body(const BCommand& command)
{
    const auto bytes = command.GetParam(1);
    return std::string(bytes.begin(), bytes.end());
}

class PartnerCommandsTest : public ::testing::Test {
protected:
    PartnerCommandsTest()
    {
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(server);
        server->Start(rdnetwork::kNetworkModeStandAlone);

        outgoing->Direction = kOutgoing;
        outgoing->IsOutgoing = true;
        outgoing->OSSessionID = user;
        incoming->Direction = kIncoming;
        incoming->OSSessionID = user;
        incoming->DialledPartnerID = kDialledPartner;
        incoming->RouterText = L"router-7";
        const Bytes forward = Material(3), backward = Material(101);
        Key(*outgoing, forward, backward);
        Key(*incoming, backward, forward);
        for (const auto& record : {outgoing, incoming})
            record->RemoteSession = transport;
        Link(*outgoing, incoming);
        Link(*incoming, outgoing);
    }
    ~PartnerCommandsTest() override
    {
        server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // Each side's data starts with its 12-byte version greeting.
    void Greet()
    {
        for (const auto& record : {outgoing, incoming}) {
            BCommand greeting = PartnerCommand(53, record->RDSessionID, "RDV 15.1.2\n\n");
            record->RDCommandSenderMember->ProcessBCommand(greeting);
        }
    }

    static std::shared_ptr<RDSessionInformation> Record()
    {
        rdnetwork::RDSessionInformationManager::CreateInstance();
        return rdnetwork::RDSessionInformationManager::GetInstance()->CreateSession(0);
    }

    // What the IPC server sent on behalf of the record: (type, mask), in order.
    std::vector<std::pair<unsigned, uint32_t>> SentFor(const RDSessionInformation& session) const
    {
        std::vector<std::pair<unsigned, uint32_t>> sent;
        for (const auto& entry : server->SentCommands())
            if (entry.command.GetParamU32(BCommand::ParamSessionId).value == session.RDSessionID)
                sent.emplace_back(entry.command.GetType(), entry.processTypeMask);
        return sent;
    }
    static std::vector<std::string> BodiesFor(const RecordingLocalProcess& process, const RDSessionInformation& session)
    {
        std::vector<std::string> bodies;
        for (const auto& received : process.ReceivedCommands())
            if (received.command.GetParamU32(BCommand::ParamSessionId).value == session.RDSessionID)
                bodies.push_back(std::to_string(received.command.GetType()) + ":" + Body(received.command));
        return bodies;
    }

    const int user = static_cast<int>(rdhelper::GetCurrentUserID());
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> server =
        std::make_shared<rdtest::RecordingInterProcessNetwork>();
    std::shared_ptr<rdasiolib::RemoteSession> transport = std::make_shared<rdtest::SilentRemoteSession>();
    std::shared_ptr<RDSessionInformation> outgoing = Record();
    std::shared_ptr<RDSessionInformation> incoming = Record();
};

TEST_F(PartnerCommandsTest, ACommandOfALocalProcessReachesThePartnersProcessesAndBack)
{
    RecordingLocalProcess gui(kGui);
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    ASSERT_TRUE(desktop.Connect(server->GetPort()));

    // The incoming side greets first in a login; here the outgoing GUI stands in for it.
    const std::string greeting = "RDV 15.1.2\n\n";
    ASSERT_EQ(greeting.size(), 12u);
    for (BCommand command : {PartnerCommand(53, outgoing->RDSessionID, greeting),
                             PartnerCommand(100, outgoing->RDSessionID, "input"),
                             PartnerCommand(23, outgoing->RDSessionID, "both"),
                             PartnerCommand(6, outgoing->RDSessionID, "gui only")})
        gui.SendToService(command);

    ASSERT_TRUE(rdtest::Eventually([&] { return SentFor(*incoming).size() == 4; }));
    EXPECT_EQ(SentFor(*incoming), (std::vector<std::pair<unsigned, uint32_t>>{{53, 4}, {100, 4}, {23, 6}, {6, 2}}));
    EXPECT_TRUE(rdtest::Eventually([&] { return BodiesFor(desktop, *incoming).size() == 3; }));
    EXPECT_EQ(BodiesFor(desktop, *incoming), (std::vector<std::string>{"53:" + greeting, "100:input", "23:both"}));
    EXPECT_TRUE(rdtest::Eventually([&] { return BodiesFor(gui, *incoming).size() == 2; }));
    EXPECT_EQ(BodiesFor(gui, *incoming), (std::vector<std::string>{"23:both", "6:gui only"}));

    const auto sent = server->SentCommands();
    const auto greetingSent = std::find_if(sent.begin(), sent.end(), [](const auto& entry) {
        return entry.command.GetType() == 53;
    });
    ASSERT_NE(greetingSent, sent.end());
    const BCommand& made = greetingSent->command;
    EXPECT_EQ(made.GetParamString(2).value, L"router-7") << "the greeting is made from the raw bytes";
    EXPECT_EQ(made.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    for (const auto& entry : sent) {
        if (entry.command.GetParamU32(BCommand::ParamSessionId).value == incoming->RDSessionID) {
            EXPECT_EQ(entry.command.GetParticipantId(),
                      rdhelper::ParticipantIdentifier::FromClientAndSession(int32_t(kDialledPartner),
                                                                            incoming->RDSessionID))
                << "the partner's identifier on CT=" << unsigned(entry.command.GetType());
        }
    }

    // The other way: the incoming session's desktop process to the outgoing session's GUI.
    for (BCommand command : {PartnerCommand(53, incoming->RDSessionID, greeting),
                             PartnerCommand(100, incoming->RDSessionID, "screen")})
        desktop.SendToService(command);
    ASSERT_TRUE(rdtest::Eventually([&] { return BodiesFor(gui, *outgoing).size() == 2; }));
    EXPECT_EQ(BodiesFor(gui, *outgoing), (std::vector<std::string>{"53:" + greeting, "100:screen"}));
    EXPECT_EQ(SentFor(*outgoing), (std::vector<std::pair<unsigned, uint32_t>>{{53, 2}, {100, 2}}));
}

TEST_F(PartnerCommandsTest, APartnerCommandIsTakenOnlyFromTheRecordsOwnOSSession)
{
    rdtest::LogCapture log;
    const auto foreign = Record();
    foreign->OSSessionID = kElsewhere;
    int taken = 0;
    foreign->RDCommandSenderMember->NotifySignal.connect([&](BCommand&) { ++taken; });
    RecordingLocalProcess gui(kGui);
    ASSERT_TRUE(gui.Connect(server->GetPort()));

    // Type 255 ends a file transfer; a process of another user may not end it either.
    for (uint8_t type : {100, 255}) {
        BCommand command = PartnerCommand(type, foreign->RDSessionID, "x");
        gui.SendToService(command);
    }
    BCommand own = PartnerCommand(100, outgoing->RDSessionID, "mine");
    gui.SendToService(own);
    ASSERT_TRUE(rdtest::Eventually([&] { return SentFor(*incoming).size() == 1; }));
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "should be 4242"), 2);
}

TEST_F(PartnerCommandsTest, TheGreetingAlwaysTakesTheLegacyPath)
{
    rdtest::LogCapture log;
    std::vector<std::pair<uint16_t, uint32_t>> packets;
    outgoing->CCommandSenderMember->NotifySignal.connect(
        [&](const rdhelper::CCommand& command) { packets.emplace_back(command.GetType(), command.GetSendClass()); });
    outgoing->ExchangeCurrentDataCmdSender(outgoing->StreamedDataCmdSenderMember.get());
    auto& sender = *outgoing->RDCommandSenderMember;

    BCommand empty(53, BCommand::ClassSession);
    sender.ProcessBCommand(empty);
    EXPECT_TRUE(packets.empty()) << "no bytes, nothing to send";
    BCommand greeting = PartnerCommand(53, 0, "twelve bytes");
    sender.ProcessBCommand(greeting);
    BCommand screen = PartnerCommand(100, 0, "streamed");
    sender.ProcessBCommand(screen);

    EXPECT_EQ(packets, (std::vector<std::pair<uint16_t, uint32_t>>{{rdhelper::CMD_DATA4, 128}}));
    // The stream manager sees only the command after the greeting; it names no stream.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "OutgoingRDCommand(): error StreamID=0"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "KnownStream=0 CmdType=100"), 1);
}

// The mask each type goes to, by direction.
TEST_F(PartnerCommandsTest, RoutingByTypeAndDirection)
{
    const struct {
        uint8_t type;
        uint32_t outgoingMask;
        uint32_t incomingMask;
    } cases[] = {
        {6, 2, 2},    {41, 2, 2},   {48, 2, 2},   {54, 2, 2},   {60, 2, 2},  {88, 2, 2},  {7, 2, 6},
        {23, 2, 6},   {28, 2, 2},   {29, 2, 2},   {30, 2, 2},   {49, 2, 4},  {65, 6, 6},  {66, 6, 6},
        {0, 2, 4},    {40, 2, 4},   {89, 2, 4},   {100, 2, 4},  {199, 2, 4}, {200, 2, 2}, {255, 2, 2},
    };
    Greet();
    for (const auto& c : cases) {
        BCommand command(c.type, BCommand::ClassSession);
        EXPECT_EQ(outgoing->RDCommandReceiverMember->RouteCommand(command), c.outgoingMask) << unsigned(c.type);
        EXPECT_EQ(incoming->RDCommandReceiverMember->RouteCommand(command), c.incomingMask) << unsigned(c.type);
    }
}

TEST_F(PartnerCommandsTest, InfoCommandFillsTheRecordAndNamesThePartner)
{
    outgoing->PartnerID = 777;
    outgoing->ParticipantManagerMember->SetMyParticipantIdentifier(
        rdhelper::ParticipantIdentifier::FromClientAndSession(555, outgoing->RDSessionID));
    BCommand info(7, BCommand::ClassSession);
    info.SetParamString(38, L"first");
    info.SetParamString(39, L"second");
    info.SetParamString(5, L"fallback name");
    outgoing->RDCommandReceiverMember->ReceivedInfo(info);
    EXPECT_TRUE(outgoing->PartnerInfoReceived);
    EXPECT_EQ(outgoing->PartnerTexts, (std::array<std::wstring, 3>{L"first", L"second", L"fallback name"}));
    EXPECT_EQ(outgoing->DialledPartnerID, 777u) << "no parameter 0: the partner ID";
    const auto partner = outgoing->ParticipantManagerMember->FindParticipant(
        rdhelper::ParticipantIdentifier::FromClientAndSession(777, outgoing->RDSessionID));
    ASSERT_TRUE(partner);
    EXPECT_EQ(partner->GetRoles(), 3u);
    EXPECT_EQ(partner->GetName(), L"fallback name");

    info.SetParamU32(0, 888);
    info.SetParamString(28, L"name");
    incoming->IsMeeting = true;
    incoming->RDCommandReceiverMember->ReceivedInfo(info);
    EXPECT_EQ(incoming->DialledPartnerID, 888u);
    EXPECT_EQ(incoming->PartnerTexts[2], L"name") << "parameter 28 before 5";
    EXPECT_EQ(incoming->ParticipantManagerMember->GetParticipantCount(), 0u) << "a meeting adds no participant";
}

TEST_F(PartnerCommandsTest, LogoffTimesAndSessionKindGoIntoTheRecord)
{
    terminal->AddOSSession(user);
    rdtest::RecordDesktopStarts(*terminal);
    auto& receiver = *incoming->RDCommandReceiverMember;
    BCommand pending(28, BCommand::ClassSession);
    receiver.ProcessBCommand(pending);
    EXPECT_EQ(terminal->GetRemoteLogoffTime(user), std::chrono::system_clock::time_point::min());
    BCommand now(29, BCommand::ClassSession);
    receiver.ProcessBCommand(now);
    const auto logoff = terminal->GetRemoteLogoffTime(user);
    ASSERT_TRUE(logoff);
    EXPECT_GT(*logoff, std::chrono::system_clock::time_point());

    BCommand kind(49, BCommand::ClassSession);
    kind.SetParamBool(9, true);
    kind.SetParamU32(12, 5);
    receiver.ProcessBCommand(kind);
    EXPECT_FALSE(incoming->IsMeeting) << "the partner's word makes no meeting of a remote-control session";
    incoming->ConnectionMode = 9;
    receiver.ProcessBCommand(kind);
    EXPECT_TRUE(incoming->IsMeeting);
    EXPECT_EQ(incoming->RouteWord1, 5u);
    kind.SetParamBool(9, false);
    kind.SetParamU32(12, 6);
    kind.SetParamBool(27, true);
    receiver.ProcessBCommand(kind);
    EXPECT_FALSE(incoming->IsMeeting);
    EXPECT_EQ(incoming->RouteWord1, 5u) << "a word already set stays";
    EXPECT_EQ(incoming->LocalConnectionGuardMember->Log.Calls(), std::vector<std::string>{"JoinedToVideoCall"});
}

TEST_F(PartnerCommandsTest, AFileTransferCommandThatNoGuiCanTakeIsAnsweredToThePartner)
{
    // Only a desktop process runs in the incoming session's OS session.
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    Greet();
    BCommand transfer = PartnerCommand(210, outgoing->RDSessionID, "file");
    outgoing->RDCommandSenderMember->ProcessBCommand(transfer);

    EXPECT_EQ(SentFor(*incoming), (std::vector<std::pair<unsigned, uint32_t>>{{53, 4}, {210, 2}})) << "still forwarded";
    const auto answers = server->SentCommands();
    ASSERT_EQ(SentFor(*outgoing), (std::vector<std::pair<unsigned, uint32_t>>{{53, 2}, {253, 2}}))
        << "the refusal reaches the GUI, and is not answered";
    const auto found = std::find_if(answers.begin(), answers.end(),
                                    [](const auto& entry) { return entry.command.GetType() == 253; });
    ASSERT_NE(found, answers.end());
    const BCommand& answer = found->command;
    EXPECT_EQ(answer.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(answer.GetParamU32(0).value, 2u);
    EXPECT_EQ(answer.GetParamU32(1).value, 1001u);
    EXPECT_EQ(answer.GetParamU32(7).value, 1u);
}

} // namespace
} // namespace partnercommandstest
