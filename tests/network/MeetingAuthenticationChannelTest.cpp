// The meeting-authentication channel of a session: what one record's sender puts on the wire and
// what the command receiver of a record makes of a CMD_MEETING_AUTHENTICATION: the member each
// type reaches, the types nobody takes, and the router's own types on a session without a router.
#include "network/MeetingAuthenticationReceiver.h"
#include "network/MeetingAuthenticationSender.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/BandwidthTest.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "support/FakeCarrier.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/SilentRemoteSession.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace meetingauthenticationchanneltest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdnetwork::RDSessionInformation;
using Calls = std::vector<std::string>;

// Also stands as the literal [77] in the log prefixes that the tests search for, so a new value
// here has to be carried into those strings as well.
constexpr uint64_t kRemoteSessionID = 77;
const std::string kBandwidthParseLine =
    "BandwidthTest::Received_RouterBandwidthResults exception when parsing results:";

// Puts the serialized command in as the payload of a CMD_MEETING_AUTHENTICATION, so that a test
// using it runs the receiver's parsing too and not just its dispatch on the type.
CCommand OnTheWire(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, bytes.data.get(), bytes.length);
}

// Sends through the transport are kept with their carrier selector.
class RecordingTransport : public rdtest::SilentRemoteSession {
public:
    // Neither handler is called, so nothing here tells a sender that its command went out. Each
    // send adds one entry to both lists: sent[i] went out with selectors[i].
    void SendCmd(const CCommand& command, Handler, Handler, uint32_t selector) override
    {
        sent.push_back(command);
        selectors.push_back(selector);
    }
    std::vector<CCommand> sent;
    std::vector<uint32_t> selectors;
};

class MeetingAuthenticationChannelTest : public ::testing::Test {
protected:
    MeetingAuthenticationChannelTest()
    {
        // The bandwidth figures read the lists only where the session has its Router carrier.
        transport->m_Carrier = carrier;
    }

    // Each call makes a fresh record, so no meeting state carries over from one type to the next.
    // RemoteSession is a weak pointer: the fixture's transport member is what keeps the session
    // alive behind it.
    std::shared_ptr<RDSessionInformation> Record(bool lan)
    {
        auto record = registry.CreateSession(0);
        record->RemoteSessionID = kRemoteSessionID;
        record->IsLanSession = lan;
        record->RemoteSession = transport;
        return record;
    }

    // The member operations that a command of that type, arriving from the transport, reaches;
    // "unknown" or "router's" for the two lines of a command that reaches none.
    Calls Reached(uint8_t type, bool lan = false)
    {
        const auto record = Record(lan);
        // The capture runs for the whole test and several calls share it. Remembering how many
        // lines there are now lets the counts below look at this command's lines alone.
        const std::size_t linesBefore = log.Lines().size();
        // The order of this array is the order of the result: calls are grouped by member, and
        // within one member they stand in the order they were made.
        const rdnetwork::MemberCallLog* logs[] = {
            &record->MeetingAuthenticationMember->Log, &record->MeetingInfoMember->Log,
            &record->MeetingRouterAuthenticationMember->Log, &record->ParticipantManagerMember->Log};
        // What a member logged while the record was being made is skipped by starting from these
        // counts.
        std::vector<std::size_t> counts;
        for (const auto* calls : logs)
            counts.push_back(calls->Calls().size());

        // The list parameter goes along with every type, since the other types are expected to
        // ignore it. Its length of 5 is given outright because the literal contains zero bytes, at
        // which a string length would stop.
        BCommand command(type);
        // A list whose element claims more bytes than there are: the bandwidth figures log it.
        command.SetParam(rdnetwork::BandwidthTest::kParamCapacityResults, "\x20\0\0\0\x01", 5);
        // True is expected for unknown types and for the router's types as well: the receiver
        // takes the command and drops it, it does not hand it back as unhandled.
        EXPECT_TRUE(record->CCommandReceiverMember->ReceiveCCommand(OnTheWire(command)));

        Calls reached;
        for (std::size_t i = 0; i < std::size(logs); ++i) {
            const Calls calls = logs[i]->Calls();
            reached.insert(reached.end(), calls.begin() + std::ptrdiff_t(counts[i]), calls.end());
        }
        const std::vector<std::string> all = log.Lines();
        const std::vector<std::string> lines(all.begin() + std::ptrdiff_t(linesBefore), all.end());
        // Types 9 and 11 are recognised by a log line, as their members are not among the call
        // logs above. The count must be exactly 1, so a command delivered twice loses its name
        // here and fails the comparison.
        if (rdtest::CountContaining(lines, kBandwidthParseLine) == 1)
            reached.push_back("Received_RouterBandwidthResults");
        if (rdtest::CountContaining(lines, "RDConsoleHandler[77]::Received_RDConsoleLogSessionResponse(): ") == 1)
            reached.push_back("Received_RDConsoleLogSessionResponse");
        // The type is a uint8_t, which to_string promotes and prints as a number. Type 1 would
        // also match a line about type 12, but the slice holds the lines of one command only.
        const std::string prefix = "!! MeetingAuthenticationReceiver[77]::HandleBCommandInternal(): ";
        if (rdtest::CountContaining(lines, prefix + "unknown command type " + std::to_string(type)) == 1)
            reached.push_back("unknown");
        if (rdtest::CountContaining(lines, prefix + "command type " + std::to_string(type) + " is the router's") == 1)
            reached.push_back("router's");
        // Stays empty when a command reached nothing and was not logged either, which matches none
        // of the expectations in the tests.
        return reached;
    }

    // Declared first, so it captures from before the registry and the records exist until after
    // they are gone.
    rdtest::LogCapture log;
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdtest::FakeRemoteSession> transport = std::make_shared<rdtest::FakeRemoteSession>(
        rdasiolib::RemoteSession::Dir_Outgoing, rdasiolib::RemoteSession::SessionType_Unknown);
    // Has to follow transport, from which it is built: members are initialised in the order of
    // their declaration.
    std::shared_ptr<rdtest::FakeCarrier> carrier = std::make_shared<rdtest::FakeCarrier>(transport);
};

TEST_F(MeetingAuthenticationChannelTest, EachTypeReachesItsMemberAndOthersAreLoggedAndDropped)
{
    EXPECT_EQ(Reached(1), (Calls{"Received_RequestAuthentication"}));
    // A result without an admission refuses the session, with meeting state 0 to the GUI.
    EXPECT_EQ(Reached(2), (Calls{"Received_AuthenticationResult", "SendMeetingState"}));
    // The first meeting information also reports two meeting states.
    EXPECT_EQ(Reached(3), (Calls{"Received_MeetingInfo", "SendMeetingState", "SendMeetingState"}));
    EXPECT_EQ(Reached(4), (Calls{"Received_RouterAuthentication"}));
    EXPECT_EQ(Reached(7), (Calls{"Received_ConferenceInfo"}));
    EXPECT_EQ(Reached(9), (Calls{"Received_RouterBandwidthResults"}));
    EXPECT_EQ(Reached(11), (Calls{"Received_RDConsoleLogSessionResponse"}));
    EXPECT_EQ(Reached(13), (Calls{"ProcessPendingParticipantCommand"}));
    // Takes in the gaps between the known types and both ends of the byte, 0 and 255. The type is
    // printed through int because a uint8_t would be streamed as a character.
    for (uint8_t type : {0, 5, 6, 8, 10, 12, 14, 255})
        EXPECT_EQ(Reached(type), (Calls{"unknown"})) << int(type);
}

TEST_F(MeetingAuthenticationChannelTest, OnASessionWithoutARouterTheRoutersTypesAreDropped)
{
    // Types 4, 9 and 11 reach their members in the test above; the only thing changed here is
    // IsLanSession.
    EXPECT_EQ(Reached(4, true), (Calls{"router's"}));
    EXPECT_EQ(Reached(9, true), (Calls{"router's"}));
    EXPECT_EQ(Reached(11, true), (Calls{"router's"}));
    EXPECT_EQ(Reached(1, true), (Calls{"Received_RequestAuthentication"})) << "the partner's own types still pass";
    EXPECT_EQ(Reached(13, true), (Calls{"ProcessPendingParticipantCommand"}));
    // A type that nobody takes is still reported as unknown on such a session, not as the
    // router's.
    EXPECT_EQ(Reached(5, true), (Calls{"unknown"}));
}

// One record's sender, the other record's receiver: the command arrives as it was sent.
TEST_F(MeetingAuthenticationChannelTest, TheSenderPutsTheCommandWholeOnTheRouterCarrier)
{
    const auto sending = registry.CreateSession(0);
    // The record holds its transport weakly, so this local has to live until the send is done.
    const auto wire = std::make_shared<RecordingTransport>();
    sending->RemoteSession = wire;
    BCommand info(rdnetwork::MeetingAuthenticationReceiver::kTypeConferenceInfo);
    info.SetParamU32(100, 0xA1B2C3D4);
    info.SetParamString(101, L"conference");
    sending->MeetingAuthenticationSenderMember->ProcessBCommand(info);

    ASSERT_EQ(wire->sent.size(), 1u);
    EXPECT_EQ(wire->selectors, (std::vector<uint32_t>{rdnetwork::CCommandSender::kSelectorRouter}));
    const CCommand& sent = wire->sent.front();
    EXPECT_EQ(sent.GetType(), rdhelper::CMD_MEETING_AUTHENTICATION);
    const rdhelper::ByteArrayTuple expected = info.Serialize();
    // Compares the payload byte for byte with the command's own serialization, so a lost parameter
    // or a changed order would show.
    EXPECT_EQ(std::vector<uint8_t>(sent.GetData(), sent.GetData() + sent.GetLength()),
              std::vector<uint8_t>(expected.begin(), expected.end()));

    const auto receiving = Record(false);
    receiving->CCommandReceiverMember->ReceiveCCommand(sent);
    // The record is new, so its whole call log can be compared without a count taken beforehand.
    EXPECT_EQ(receiving->MeetingInfoMember->Log.Calls(), (Calls{"Received_ConferenceInfo"}));
}

TEST_F(MeetingAuthenticationChannelTest, ACommandLongerThanItsSixteenBitLengthIsNotSent)
{
    const auto sending = registry.CreateSession(0);
    // Gives the sender the number that the expected log line shows in brackets.
    sending->RemoteSessionID = kRemoteSessionID;
    const auto wire = std::make_shared<RecordingTransport>();
    sending->RemoteSession = wire;
    // Type and count, then one parameter's id, length and bytes.
    const auto withSerializedSize = [](uint32_t size) {
        BCommand command(10);
        // One parameter fills what the two headers leave, so the serialized command is exactly
        // size bytes long: 65535 for the one that fits and 65536 for the other.
        const std::vector<uint8_t> bytes(size - BCommand::HeaderSize - BCommand::EntryHeaderSize, 0x5A);
        command.SetParam(103, bytes.data(), int32_t(bytes.size()));
        return command;
    };
    BCommand fits = withSerializedSize(rdnetwork::MeetingAuthenticationSender::kMaxSerializedSize);
    BCommand tooLong = withSerializedSize(rdnetwork::MeetingAuthenticationSender::kMaxSerializedSize + 1);
    // The long command goes first: the one after it must still leave, and the single recorded send
    // can be told by its length of 65535.
    sending->MeetingAuthenticationSenderMember->ProcessBCommand(tooLong);
    sending->MeetingAuthenticationSenderMember->ProcessBCommand(fits);

    ASSERT_EQ(wire->sent.size(), 1u);
    EXPECT_EQ(wire->sent.front().GetLength(), rdnetwork::MeetingAuthenticationSender::kMaxSerializedSize);
    // CC is the command class, 0 for a command made from a type alone, and CT is the type 10 given
    // to the lambda.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! MeetingAuthenticationSender[77]::HandleBCommandInternal(): "
                                                   "CC=0 CT=10 not sent: 65536 bytes exceed 65535"),
              1);
}

} // namespace
} // namespace meetingauthenticationchanneltest
