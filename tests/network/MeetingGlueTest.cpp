// The session members between a session's meeting and its transport: meeting commands leave as
// CMD_MEETING_CONTROL only while the session is in a meeting, what arrives as CMD_MEETING_CONTROL
// or CMD_DATA_STREAM reaches the meeting-command receiver or the stream manager, and the hand-over
// of a local process that names the partner able to take part in meetings moves the session onto
// streams once.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "crypto/CAESEncryption.h"
#include "network/CCommandSender.h"
#include "network/DataCmdSender.h"
#include "network/IPCHandler.h"
#include "network/MeetingCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/PseudoRouter.h"
#include "network/SessionMembers.h"
#include "network/StreamManagerAsio.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/SilentRemoteSession.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meetingglutest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::ParticipantIdentifier;

const ParticipantIdentifier kOwn(424242, 555000111);
const ParticipantIdentifier kSomeoneElse(1, 2);

// Keeps the packets handed to it instead of reading them.
class PacketKeepingStreams : public rdnetwork::StreamManagerAsio {
public:
    using StreamManagerAsio::StreamManagerAsio;
    // Does not call the base class, so a packet is stored just as it was handed over and nothing
    // of it is interpreted. The two vectors grow together: entry i of fromCaches belongs to entry
    // i of packets.
    void PostIncomingStreamCommand(const CCommand& packet, bool fromCache) override
    {
        packets.push_back(packet);
        fromCaches.push_back(fromCache);
    }
    std::vector<CCommand> packets;
    std::vector<bool> fromCaches;
};

// Tests choose the type and add their own parameters afterwards. Parameter 4 is set in every
// command built here, so tests that look at other parameters need not care about it.
BCommand MeetingCommand(uint8_t type)
{
    BCommand command(type, BCommand::ClassMeeting);
    command.SetParamU32(4, 0);
    return command;
}

// Runs one session whose outgoing packets end in sent and whose accepted meeting commands end in
// received. Nothing clears these vectors between steps, so a count covers everything since the
// test began unless the test clears them itself.
class MeetingGlueTest : public ::testing::Test {
protected:
    MeetingGlueTest()
    {
        // The number reappears in log prefixes: the deserialize test looks for
        // "PseudoRoutableCmdHandler[31]".
        session->RemoteSessionID = 31;
        // Set before any command is sent, because an outgoing meeting command that names nobody
        // gets this identifier as its parameter 1.
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        // What would go to the router, kept here.
        session->CCommandSenderMember->FilterSignal.connect([this](const CCommand& command) {
            sent.push_back(command);
            return true;
        });
        // Connected to the receiver rather than to the packet handler, so received holds only
        // commands that were deserialized and passed on.
        session->MeetingCommandReceiverMember->NotifySignal.connect(
            [this](BCommand& command) { received.push_back(command); });
        // The ordinary way, past the pseudo router (its own tests cover it).
        session->PseudoRoutableCmdHandlerMember->StopPseudoRouter();
    }

    // The meeting commands that went out, read back.
    std::vector<BCommand> Parsed() const
    {
        // Picks the meeting commands out of everything sent and keeps their order. Comparing its
        // size with that of sent therefore shows whether a packet of another type went out as
        // well.
        std::vector<BCommand> commands;
        for (const CCommand& command : sent) {
            if (command.GetType() != rdhelper::CMD_MEETING_CONTROL)
                continue;
            BCommand parsed;
            const auto length = int32_t(command.GetLength());
            // TryDeserialize reports how many bytes it used, and that has to be the whole packet.
            // The check is not fatal: after a mismatch the command is still added, so the indexes
            // of the result keep matching the packets.
            EXPECT_EQ(parsed.TryDeserialize(command.GetData(), length), length);
            commands.push_back(parsed);
        }
        return commands;
    }

    // Makes the streamed sender the current one, which is enough for meeting commands to go out
    // even though IsMeeting was never set. Tests that only look at the content of a command use
    // this short way instead of a hand-over.
    void JoinStreams()
    {
        session->ExchangeCurrentDataCmdSender(session->StreamedDataCmdSenderMember.get());
    }
    // Gives the session a fixed, repeatable key, with the same material for both halves, so a
    // hand-over finds the session already keyed and no login has to be played through.
    void PutKeyInPlace()
    {
        std::vector<uint8_t> material(rdhelper::CAESEncryption::KeyMaterialSize, 9);
        auto key = std::make_shared<rdhelper::CAESEncryption>();
        key->SetKey(material.data(), uint32_t(material.size()));
        key->SetKey2(material.data(), uint32_t(material.size()));
        session->SessionKey = key;
        session->EncryptionStatus = 1;
    }
    // Enters through IPCHandler as a command from the GUI process, the way a local process would
    // send it. The flag travels as a byte of 1 or 0, while the meeting parameter is true in both
    // cases, so two calls differ in the flag alone.
    void HandOver(bool flag)
    {
        BCommand handOver(rdnetwork::DirectionControl::kTypeChangeMode, BCommand::ClassSessionControl);
        handOver.SetParamU8(rdnetwork::DirectionControl::kParamHandOverValue13, flag ? 1 : 0);
        handOver.SetParamBool(rdnetwork::DirectionControl::kParamIsMeeting, true);
        session->IPCHandlerMember->HandleSessionControlCommand(handOver, rdnetwork::IPCHandler::kGuiProcess);
    }

    // Has to stay above session: members are initialized in the order they are declared, and the
    // initializer of session calls CreateSession on this registry.
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::vector<CCommand> sent;
    std::vector<BCommand> received;
};

// Either condition alone opens the way: IsMeeting with the legacy sender still in use, or the
// streamed sender with IsMeeting unset. With neither, the command is dropped.
TEST_F(MeetingGlueTest, MeetingCommandsGoOutOnlyInAMeetingOrOnceTheSessionJoinedOne)
{
    const struct {
        bool meeting;
        bool joined;
        bool goesOut;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const auto& c : cases) {
        session->IsMeeting = c.meeting;
        // The cast gives both branches of the conditional a common type, since the two members
        // hold different sender classes.
        session->ExchangeCurrentDataCmdSender(c.joined ? static_cast<rdnetwork::DataCmdSender*>(
                                                             session->StreamedDataCmdSenderMember.get())
                                                       : session->LegacyDataCmdSenderMember.get());
        // The rows share one session, so what the previous row sent has to go before this row is
        // counted.
        sent.clear();
        BCommand command = MeetingCommand(1);
        session->MeetingCommandSenderMember->ProcessBCommand(command);
        EXPECT_EQ(Parsed().size(), c.goesOut ? 1u : 0u) << c.meeting << c.joined;
        EXPECT_EQ(sent.size(), Parsed().size()) << "nothing else goes";
    }
}

// The session is left as the fixture made it, neither in a meeting nor on streams, so all 50
// commands are refused. The expected line ends in CT=3 because the command is built with type 3.
TEST_F(MeetingGlueTest, AMeetingCommandOutsideAMeetingIsLoggedThroughALimiter)
{
    rdtest::LogCapture log;
    for (int i = 0; i < 50; ++i) {
        BCommand command = MeetingCommand(3);
        session->MeetingCommandSenderMember->ProcessBCommand(command);
    }
    EXPECT_TRUE(sent.empty());
    const int lines = rdtest::CountContaining(log.Lines(), "MeetingCommandSender::DefaultHandler(): "
                                                           "m_PartnerCanMeetingCommands==false: invalid MeetingCommand "
                                                           "CC=6 CT=3");
    // The two bounds leave the exact limit open: at least one line has to tell of the refusal, and
    // fewer lines than commands show that repeats are held back.
    EXPECT_GE(lines, 1);
    EXPECT_LT(lines, 50) << "a local process can repeat it without end";
}

// Builds its own session because the fixture has already stopped the pseudo router of the shared
// one, and a stopped router would keep no copy.
TEST_F(MeetingGlueTest, WhileThePseudoRouterIsUndecidedAMeetingCommandStillReachesTheRouterOnce)
{
    rdnetwork::RDSessionInformationManager records;
    const auto record = records.CreateSession(0);
    record->IsMeeting = true;
    const auto transport = std::make_shared<rdtest::SilentRemoteSession>();
    record->RemoteSession = transport;
    std::vector<CCommand> out;
    record->CCommandSenderMember->FilterSignal.connect([&out](const CCommand& command) {
        out.push_back(command);
        return true;
    });
    // A precondition for the rest: if the router were already decided, the pending count below
    // would say nothing about the undecided state.
    ASSERT_TRUE(record->PseudoRoutableCmdHandlerMember->IsPseudoRouterActive());
    BCommand command = MeetingCommand(1);
    record->MeetingCommandSenderMember->ProcessBCommand(command);
    // One command in gives one packet towards the router and one pending copy. Sending only after
    // the decision would leave out empty, and sending at both times would show up as a second
    // packet.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetType(), rdhelper::CMD_MEETING_CONTROL);
    EXPECT_EQ(record->PseudoRoutableCmdHandlerMember->GetPseudoRouter()->GetPendingCount(), 1u)
        << "and a copy waits for the start";
}

// The sender fills in parameter 1 only where it is absent. The first command gets kOwn, while the
// second keeps kSomeoneElse.
TEST_F(MeetingGlueTest, AMeetingCommandNamesTheOwnParticipantUnlessItNamesAnother)
{
    // Without this both commands would be refused, since IsMeeting is not set here.
    JoinStreams();
    BCommand unnamed = MeetingCommand(20);
    unnamed.SetParamString(100, L"limits");
    BCommand named = MeetingCommand(5);
    named.SetParamBuffer(1, kSomeoneElse.ToBuffer());
    session->MeetingCommandSenderMember->ProcessBCommand(unnamed);
    session->MeetingCommandSenderMember->ProcessBCommand(named);

    const std::vector<BCommand> out = Parsed();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].GetType(), 20);
    EXPECT_EQ(out[0].GetParamString(100).value, L"limits");
    // The class has to survive the trip as a parameter of its own, because the packet type only
    // says that this is a meeting command of some kind.
    EXPECT_EQ(out[0].GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(out[0].GetParam(1)), kOwn);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(out[1].GetParam(1)), kSomeoneElse);
}

// A packet has to hold one command from its first byte to its last. One byte more, one byte less
// and no bytes at all are refused alike, and none of them reaches the receiver.
TEST_F(MeetingGlueTest, ReceivedMeetingControlReachesTheReceiverOnlyWhenItIsExactlyOneCommand)
{
    rdtest::LogCapture log;
    BCommand announcement = MeetingCommand(1);
    announcement.SetParamU32(3, 17);
    const rdhelper::ByteArrayTuple whole = announcement.Serialize();
    std::vector<uint8_t> bytes(whole.data.get(), whole.data.get() + whole.length);
    const auto packet = [](std::vector<uint8_t> data) {
        return CCommand(rdhelper::CMD_MEETING_CONTROL, data.data(), uint32_t(data.size()));
    };
    std::vector<uint8_t> padded = bytes;
    padded.push_back(0);
    const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);

    auto& handler = *session->PseudoRoutableCmdHandlerMember;
    // All three go through the same handler as the good packet further down, which also shows that
    // refusals do not stop later packets from being read.
    for (const auto& refused : {padded, cut, std::vector<uint8_t>{}})
        handler.ReceivedCCommand(packet(refused));
    EXPECT_TRUE(received.empty());
    // Exactly three lines, one for each refused packet, so the empty packet is reported as a
    // failed deserialize too and is not passed over in silence.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "PseudoRoutableCmdHandler[31]::ForwardCCommandToLocal(): "
                                                   "deserialize failed!"),
              3);

    handler.ReceivedCCommand(packet(bytes));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].GetType(), 1);
    EXPECT_EQ(received[0].GetParamU32(3).value, 17u);
}

TEST_F(MeetingGlueTest, AStreamPacketGoesToTheStreamManagerAsFreshlyReceived)
{
    // The session's member takes ownership at the reset in the next line. The plain pointer is
    // kept only to look at the stored packets and is valid as long as that member is not replaced.
    auto* streams = new PacketKeepingStreams(*session);
    session->StreamManagerMember.reset(streams);
    // The content does not matter to the stream manager used here, which never reads it. Only the
    // length is compared, to show that the packet arrives uncut.
    const uint8_t data[] = {12, 0, 1, 0, 1, 0, 0, 0, 17, 0, 0, 0, 'x'};
    session->PseudoRoutableCmdHandlerMember->ReceivedCCommand(CCommand(rdhelper::CMD_DATA_STREAM, data, sizeof data));
    ASSERT_EQ(streams->packets.size(), 1u);
    EXPECT_EQ(streams->packets[0].GetLength(), sizeof data);
    // False marks the packet as coming from the network and not out of a cache.
    EXPECT_EQ(streams->fromCaches, std::vector<bool>{false});
    EXPECT_TRUE(received.empty());
}

// The first hand-over has several effects at once: the flag is set, the streamed sender becomes
// current, the streams start and the own participant is announced. Later hand-overs must not
// repeat the announcement.
TEST_F(MeetingGlueTest, AHandOverMovesTheSessionToStreamsOnce)
{
    PutKeyInPlace();
    // Matches the process that HandOver names as the sender, so the command comes from the side
    // that serves this session.
    session->Direction = rdnetwork::IPCHandler::kGuiProcess;
    HandOver(true);
    EXPECT_TRUE(session->DirectionFlag);
    EXPECT_EQ(session->GetCurrentDataCmdSender(), session->StreamedDataCmdSenderMember.get());
    EXPECT_TRUE(session->StreamsStarted);
    std::vector<BCommand> out = Parsed();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetType(), 4) << "the own participant joins";
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(out[0].GetParam(1)), kOwn);

    HandOver(false);
    HandOver(true);
    EXPECT_TRUE(session->DirectionFlag);
    // sent was not cleared after the first hand-over, so a count of 1 means that neither of the
    // two later ones added a meeting command.
    EXPECT_EQ(Parsed().size(), 1u) << "joined once";
}

// What a decision left of the session's pseudo router.
std::string RouterState(const rdnetwork::RDSessionInformation& record)
{
    // The three states follow from two questions. No router at all means it was stopped, a router
    // without a routing session is still waiting for a decision, and one with a routing session
    // has started. The null check has to come first because the second question is put to the
    // router itself.
    const auto router = record.PseudoRoutableCmdHandlerMember->GetPseudoRouter();
    if (!router)
        return "stopped";
    return router->GetRoutingSession() ? "started" : "undecided";
}

// Each row is a fresh session that gets one result. Only the first row starts the router: the
// second differs in the flag that rules it out, the third in the serving process, and the fourth
// in the result, which leaves the decision open instead of stopping the router.
TEST(MeetingDecisions, TheAuthenticationResultStartsThePseudoRouterOnlyForADesktopServedSessionThatAsksForIt)
{
    const struct {
        const char* name;
        uint32_t result;
        uint32_t direction;
        bool noPseudoRouter;
        const char* state;
    } cases[] = {
        {"desktop-served", 3, rdnetwork::IPCHandler::kDesktopProcess, false, "started"},
        {"the organizer ran none", 3, rdnetwork::IPCHandler::kDesktopProcess, true, "stopped"},
        {"GUI-served without the video-call options", 3, rdnetwork::IPCHandler::kGuiProcess, false, "stopped"},
        {"refused", 5, rdnetwork::IPCHandler::kDesktopProcess, false, "undecided"},
    };
    // A decision stays with its session, so reusing one record would let an earlier row settle a
    // later one.
    for (const auto& c : cases) {
        rdnetwork::RDSessionInformationManager registry;
        const auto record = registry.CreateSession(0);
        record->IsMeeting = true;
        record->Direction = c.direction;
        // Type 2 of class 8, the command that carries an authentication result.
        BCommand result(2, 8);
        result.SetParamU32(rdnetwork::MeetingAuthentication::kParamResult, c.result);
        result.SetParamBool(rdnetwork::MeetingAuthentication::kParamNoPseudoRouter, c.noPseudoRouter);
        result.SetParamU32(rdnetwork::MeetingAuthentication::kParamVersions, 25);
        record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        EXPECT_EQ(RouterState(*record), c.state) << c.name;
    }
}

TEST(MeetingDecisions, AnAdmissionWithoutTheOrganizersKeyGivesAFreshKeyAndTheOwnParticipantJoinsOnce)
{
    rdnetwork::RDSessionInformationManager registry;
    std::vector<std::vector<uint8_t>> keys;
    // Two rounds are needed because a single key cannot show that it is fresh. The keys of two
    // independent sessions are collected and compared after the loop.
    for (int round = 0; round < 2; ++round) {
        const auto record = registry.CreateSession(0);
        record->IsMeeting = true;
        record->Direction = rdnetwork::IPCHandler::kDesktopProcess;
        record->EncryptionStatus = 2;
        record->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        int joins = 0;
        // Counts join commands where the sender announces them, so the number does not depend on
        // whether the transport carries them.
        record->MeetingCommandSenderMember->NotifySignal.connect([&](BCommand& command) {
            joins += command.GetType() == rdhelper::CParticipant::CommandType ? 1 : 0;
        });
        BCommand result(2, 8);
        result.SetParamU32(rdnetwork::MeetingAuthentication::kParamResult, 3);
        record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        // Fatal on failure, because the lines below call into the key.
        ASSERT_TRUE(record->SessionKey);
        // The buffer has room for the key followed by its initialization vector, so the comparison
        // of the two rounds covers both.
        std::vector<uint8_t> key(record->SessionKey->GetKeySize() + rdhelper::CAESEncryption::IvSize);
        uint32_t length = uint32_t(key.size());
        ASSERT_TRUE(record->SessionKey->GetKey(key.data(), length));
        keys.push_back(key);
        EXPECT_EQ(RouterState(*record), "started");
        EXPECT_EQ(record->GetCurrentDataCmdSender(), record->StreamedDataCmdSenderMember.get());
        EXPECT_EQ(joins, 1);

        // The GUI's hand-over, and a second admission, find the session joined.
        BCommand handOver(rdnetwork::DirectionControl::kTypeChangeMode, BCommand::ClassSessionControl);
        handOver.SetParamBool(rdnetwork::DirectionControl::kParamIsMeeting, true);
        record->IPCHandlerMember->HandleSessionControlCommand(handOver, rdnetwork::IPCHandler::kGuiProcess);
        // The same command object is delivered a second time. joins was not reset, so it still has
        // to be 1 after both the hand-over and this repeat.
        record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        EXPECT_EQ(joins, 1);
        EXPECT_EQ(RouterState(*record), "started");
    }
    EXPECT_NE(keys[0], keys[1]) << "each admitted session makes its own key";

    // With the organizer's key the session key is left to its transfer.
    const auto record = registry.CreateSession(0);
    record->IsMeeting = true;
    BCommand result(2, 8);
    result.SetParamU32(rdnetwork::MeetingAuthentication::kParamResult, 3);
    // The parameter's presence is what counts here: one byte is enough for the admission to leave
    // SessionKey empty instead of generating a key.
    result.SetParamU8(rdnetwork::MeetingAuthentication::kParamSessionKeyBlob, 1);
    record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
    EXPECT_FALSE(record->SessionKey);
}

// Both kinds of session already have a key when the admission arrives. The two-party one keeps its
// router undecided, while the meeting one starts its router but still does not generate a key.
TEST(MeetingDecisions, AnAdmissionNeverReplacesTheKeyASessionRunsUnder)
{
    // A two-party session's streams run under the key its login agreed: an admission reaching it
    // must leave that key and the routing decision alone; so must a meeting's repeated admission.
    rdnetwork::RDSessionInformationManager registry;
    BCommand result(2, 8);
    result.SetParamU32(rdnetwork::MeetingAuthentication::kParamResult, 3);
    for (const bool meeting : {false, true}) {
        const auto record = registry.CreateSession(0);
        record->IsMeeting = meeting;
        record->Direction = rdnetwork::IPCHandler::kDesktopProcess;
        const auto agreed = std::make_shared<rdhelper::CAESEncryption>();
        agreed->GenerateKeys();
        record->SessionKey = agreed;
        record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        // Compares the shared pointers, so even an equal key in a new object would fail.
        EXPECT_EQ(record->SessionKey, agreed) << meeting;
        EXPECT_EQ(RouterState(*record), meeting ? "started" : "undecided") << meeting;
        if (!meeting)
            continue;
        // Taken after the first admission, since only then does a routing session exist to compare
        // the repeat against.
        const auto routing = record->PseudoRoutableCmdHandlerMember->GetPseudoRouter()->GetRoutingSession();
        record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        EXPECT_EQ(record->PseudoRoutableCmdHandlerMember->GetPseudoRouter()->GetRoutingSession(), routing)
            << "a repeated admission builds no fresh routing session";
    }
}

// The result can arrive again (whatever reaches class 8 type 2 may repeat it): the session keeps
// the key its streams and admitted participants have, and the routing session that holds its meeting.
TEST(MeetingDecisions, ARepeatedAdmissionKeepsTheSessionKeyAndTheRoutingSession)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto record = registry.CreateSession(0);
    record->IsMeeting = true;
    record->Direction = rdnetwork::IPCHandler::kDesktopProcess;
    record->EncryptionStatus = 2;
    record->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
    BCommand result(2, 8);
    result.SetParamU32(rdnetwork::MeetingAuthentication::kParamResult, 3);
    record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
    const auto key = record->SessionKey;
    const auto router = record->PseudoRoutableCmdHandlerMember->GetPseudoRouter();
    ASSERT_TRUE(key && router);
    const auto routing = router->GetRoutingSession();
    ASSERT_TRUE(routing);
    // Puts a recognizable state into the routing session. If a repeated admission rebuilt or
    // restarted it, the mode would be lost and the router would count as active again.
    routing->SetMode(rdnetwork::CPseudoRouter::kModeHandingOver);
    // Repeats the result with both values of the flag. On a first admission true stops the router,
    // but here the decision has already been made, so even that value must leave the same router
    // in place.
    for (bool noPseudoRouter : {false, true}) {
        result.SetParamBool(rdnetwork::MeetingAuthentication::kParamNoPseudoRouter, noPseudoRouter);
        record->MeetingAuthenticationMember->Received_AuthenticationResult(result);
        EXPECT_EQ(record->SessionKey, key);
        EXPECT_EQ(record->PseudoRoutableCmdHandlerMember->GetPseudoRouter(), router);
        EXPECT_EQ(router->GetRoutingSession(), routing);
        EXPECT_FALSE(record->PseudoRoutableCmdHandlerMember->IsPseudoRouterActive()) << "handed over stays handed over";
    }
}

TEST(MeetingDecisions, AHandOverOfASessionWithoutAMeetingIdentifierStartsOrStopsThePseudoRouter)
{
    // isMeeting is what the hand-over says, while classic decides what the session itself says.
    // The "no meeting" row therefore has a session marked as a meeting and a hand-over that denies
    // it, and the router stays undecided.
    const struct {
        const char* name;
        const wchar_t* meeting;
        bool isMeeting;
        uint32_t direction;
        std::optional<uint32_t> kind;
        uint32_t mode;
        const char* state;
        // Last and with a default, so the rows for sessions already marked as meetings can leave
        // it out.
        bool classic = false;
    } cases[] = {
        {"desktop-served", L"", true, rdnetwork::IPCHandler::kDesktopProcess, std::nullopt, 0, "started"},
        {"remote control, desktop-served", L"", true, rdnetwork::IPCHandler::kDesktopProcess, std::nullopt, 1,
         "started", true},
        {"remote support, desktop-served: the router keeps its meeting", L"", true,
         rdnetwork::IPCHandler::kDesktopProcess, std::nullopt, 10, "stopped", true},
        {"GUI-served", L"", true, rdnetwork::IPCHandler::kGuiProcess, std::nullopt, 0, "stopped"},
        {"GUI-routed conference", L"", true, rdnetwork::IPCHandler::kGuiProcess, 5, 10, "started"},
        {"other conference, GUI-served", L"", true, rdnetwork::IPCHandler::kGuiProcess, 1, 10, "stopped"},
        {"no meeting", L"", false, rdnetwork::IPCHandler::kDesktopProcess, std::nullopt, 0, "undecided"},
        {"a meeting identifier", L"m77", true, rdnetwork::IPCHandler::kDesktopProcess, std::nullopt, 0, "undecided"},
    };
    for (const auto& c : cases) {
        rdnetwork::RDSessionInformationManager registry;
        const auto record = registry.CreateSession(0);
        record->IsMeeting = !c.classic;
        record->Direction = c.direction;
        record->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(c.meeting);
        BCommand handOver(rdnetwork::DirectionControl::kTypeChangeMode, BCommand::ClassSessionControl);
        handOver.SetParamU32(rdnetwork::DirectionControl::kParamHandOverMode, c.mode);
        handOver.SetParamBool(rdnetwork::DirectionControl::kParamIsMeeting, c.isMeeting);
        // A missing kind is a case of its own, so the parameter is written only where the row
        // gives one. With the GUI serving, kind 5 starts the router, while kind 1 and no kind both
        // stop it.
        if (c.kind)
            handOver.SetParamU32(rdnetwork::DirectionControl::kParamMeetingKind, *c.kind);
        // Called directly on DirectionControl, past the IPC handler, so the state read next comes
        // from the mode change alone.
        record->DirectionControlMember->Process_SessionChangeMode(handOver, rdnetwork::IPCHandler::kGuiProcess);
        EXPECT_EQ(RouterState(*record), c.state) << c.name;
    }
}

// IsMeeting is never set here. A stream packet that arrives before the decision is held back, and
// the hand-over that stops the router has to deliver it to the stream manager.
TEST(MeetingDecisions, AClassicSessionMovingToStreamsGetsWhatCameForItWhileUndecided)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto record = registry.CreateSession(0);
    auto* streams = new PacketKeepingStreams(*record);
    record->StreamManagerMember.reset(streams);
    std::vector<uint8_t> material(rdhelper::CAESEncryption::KeyMaterialSize, 9);
    auto key = std::make_shared<rdhelper::CAESEncryption>();
    key->SetKey(material.data(), uint32_t(material.size()));
    key->SetKey2(material.data(), uint32_t(material.size()));
    record->SessionKey = key;
    record->EncryptionStatus = 1;

    const uint8_t data[] = {12, 0, 1, 0, 1, 0, 0, 0, 17, 0, 0, 0, 'x'};
    record->PseudoRoutableCmdHandlerMember->ReceivedCCommand(CCommand(rdhelper::CMD_DATA_STREAM, data, sizeof data));
    // Proves that the packet waits. Without this check, a packet delivered at once would also
    // satisfy the count at the end.
    EXPECT_TRUE(streams->packets.empty());

    record->Direction = rdnetwork::IPCHandler::kGuiProcess;
    BCommand handOver(rdnetwork::DirectionControl::kTypeChangeMode, BCommand::ClassSessionControl);
    handOver.SetParamBool(rdnetwork::DirectionControl::kParamIsMeeting, true);
    record->IPCHandlerMember->HandleSessionControlCommand(handOver, rdnetwork::IPCHandler::kGuiProcess);
    EXPECT_EQ(RouterState(*record), "stopped") << "the viewing side leaves the meeting to the router";
    // Exactly one: the packet was neither lost when the router stopped nor delivered twice.
    EXPECT_EQ(streams->packets.size(), 1u);
}

} // namespace
} // namespace meetingglutest
