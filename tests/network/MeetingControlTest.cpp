/*
 * Feeds serialised commands and stream packets to a meeting control and checks what it executes,
 * refuses, holds back, relays and answers. MeetingFixture supplies two participants with recording
 * senders, and StreamFixture adds a stream between them. Most command tests go through Meet, which
 * also checks that both completion handlers are posted and not run inline; an outcome of 0 means
 * accepted and 14 refused. Work runs on the shared IO service, so tests drain it before they read
 * results that arrive there. Tests that depend on time install a manual clock before they build
 * the meeting, and move it by hand.
 */
#include "network/MeetingControl.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "network/Subscriber.h"
#include "platform/MonotonicClock.h"
#include "session/DataStream.h"
#include "support/DueTimers.h"
#include "support/HeldIOWorker.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRemoteSender.h"
#include "support/StrandWork.h"
#include "support/TestMeetingControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdtest::RecordingRemoteSender;

// The two numbers of an identifier are serialised in this order, four bytes each with the low byte
// first: A becomes 64 00 00 00 01 00 00 00. Log lines print them the other way round, as in
// Participant[4096,7] for the identifier (7, 4096).
const ParticipantIdentifier kA(100, 1);
const ParticipantIdentifier kB(100, 2);
const ParticipantIdentifier kStranger(100, 9);

// Stores copies of the commits, so a test can look at the source that the meeting control wrote
// into them. An empty list shows that a command was refused before it got this far.
class RecordingCommitHandler : public rdasiolib::IStreamCommitHandler {
public:
    void HandleCommit(const BCommand& command, const std::shared_ptr<rdasiolib::IRemoteSender>&) override
    {
        commits.push_back(command);
    }
    void HandleSecond(const BCommand&, const std::shared_ptr<rdasiolib::IRemoteSender>&) override {}
    std::vector<BCommand> commits;
};

// A serialised as it arrives: no mark added.
rdhelper::CCommand Wire(const BCommand& command)
{
    // ToMeetingControlCCommand would add parameter 6 here, and a command with that mark is left to
    // a partner unless it is replayed or is a commit. Most tests need a command that is executed
    // on arrival, so the bytes are wrapped directly.
    const auto bytes = command.Serialize();
    return rdhelper::CCommand(57, bytes.data.get(), bytes.length);
}

// Without a source, parameter 1 is absent altogether, which is not the same input as a zero
// identifier. Both occur in the tests, and in both cases the meeting control puts in the sender's
// own participant.
BCommand Meeting(uint8_t type, std::optional<ParticipantIdentifier> source = std::nullopt)
{
    BCommand command(type, BCommand::ClassMeeting);
    if (source)
        command.SetParamBuffer(1, source->ToBuffer());
    return command;
}

ParticipantIdentifier Source(const BCommand& command)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(1));
}

// Two participants: A (organizer) and B (presenter), each behind its own recording sender; a
// stranger's sender has no participant.
struct MeetingFixture {
    // Members are initialised in the order of their declaration, so the control and the senders
    // must stay above the routers, whose initialisers use them.
    std::shared_ptr<rdtest::TestMeetingControl> control = rdtest::TestMeetingControl::Make();
    std::shared_ptr<RecordingRemoteSender> senderA = std::make_shared<RecordingRemoteSender>(11);
    std::shared_ptr<RecordingRemoteSender> senderB = std::make_shared<RecordingRemoteSender>(12);
    std::shared_ptr<RecordingRemoteSender> stranger = std::make_shared<RecordingRemoteSender>(13);
    std::shared_ptr<RecordingCommitHandler> commits = std::make_shared<RecordingCommitHandler>();
    CMeetingControl::RouterPtr a = control->Insert(kA, CParticipant::RoleOrganizer, senderA);
    CMeetingControl::RouterPtr b = control->Insert(kB, CParticipant::RolePresenter, senderB);

    MeetingFixture() { control->SetStreamCommitHandler(commits); }

    // The value both handlers were completed with; checks that they ran once each, posted.
    template <class Call>
    int Completion(Call call)
    {
        std::atomic<int> calls{0};
        std::atomic<int> value{-1};
        auto handler = [&](const boost::system::error_code& error) {
            ++calls;
            value = error.value();
        };
        {
            // While the worker is held, a posted handler cannot run, so a count above 0 after the
            // call can only come from a handler run inline. The inner scope must end before the
            // drain, as that lets the worker go on and run what was posted.
            rdtest::HeldIOWorker held;
            call(handler);
            EXPECT_EQ(calls.load(), 0) << "a handler ran inline";
        }
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        // The call passes the same handler for both of the control's handler slots, hence two
        // runs. Both must have happened before this method returns, because the handler refers to
        // its local variables.
        EXPECT_EQ(calls.load(), 2);
        return value.load();
    }
    int Meet(const rdhelper::CCommand& command, const CMeetingControl::SenderPtr& sender,
             const CMeetingControl::SenderPtr& partner = {}, bool replay = false)
    {
        return Completion([&](const CMeetingControl::Handler& handler) {
            control->CmdMeetingControl(command, sender, partner, replay, handler, handler);
        });
    }
};

TEST(MeetingControlTest, InstanceNumbersFollowEachOther)
{
    const auto first = rdtest::TestMeetingControl::Make();
    const auto second = rdtest::TestMeetingControl::Make();
    // Only the difference is checked, as the absolute number depends on how many controls the
    // process has made before.
    EXPECT_EQ(second->GetInstanceNumber(), first->GetInstanceNumber() + 1);
    EXPECT_EQ(second->LogName(), L"CMeetingControl[" + std::to_wstring(first->GetInstanceNumber() + 1) + L"]");
}

TEST(MeetingControlTest, DropsPayloadsThatDoNotDecodeWhole)
{
    rdtest::LogCapture log;
    MeetingFixture meeting;
    const auto bytes = Meeting(7, kA).Serialize();
    std::vector<uint8_t> trailing(bytes.begin(), bytes.end());
    trailing.push_back(0);
    // The three ways to miss the exact length: no bytes at all, one byte too many and one byte too
    // few. The bytes are those of a commit, so a payload that was executed in spite of its length
    // would show up in the commit handler.
    const std::vector<rdhelper::CCommand> bad = {
        rdhelper::CCommand(57),
        rdhelper::CCommand(57, trailing.data(), static_cast<uint32_t>(trailing.size())),
        rdhelper::CCommand(57, bytes.data.get(), bytes.length - 1),
    };
    for (const auto& command : bad)
        EXPECT_EQ(meeting.Meet(command, meeting.senderA), 14);
    EXPECT_TRUE(meeting.commits->commits.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CMeetingControl::CmdMeetingControl() deserialize CCommand: len="),
              3);
}

TEST(MeetingControlTest, LeavesCommandsOfAnotherMeetingControlToItsPartner)
{
    MeetingFixture meeting;
    auto partner = std::make_shared<RecordingRemoteSender>(20);
    // The same marked command goes in three times: without a partner it ends in 14, with a partner
    // it is forwarded and ends in 0, and with the replay flag it is executed here and ends in 0
    // although there is no partner.
    BCommand marked = Meeting(1, kA);
    marked.SetParamBool(6, true);
    // Not executed here: forwarded to a partner, else dropped; executed when replayed.
    EXPECT_EQ(meeting.Meet(Wire(marked), meeting.senderA), 14);
    EXPECT_EQ(meeting.Meet(Wire(marked), meeting.senderA, partner), 0);
    ASSERT_EQ(partner->Commands().size(), 1u);
    EXPECT_EQ(partner->Commands()[0].GetLength(), Wire(marked).GetLength());
    EXPECT_EQ(meeting.Meet(Wire(marked), meeting.senderA, {}, true), 0);
    // Commits and pseudo-router removals are executed whatever their mark.
    BCommand commit = Meeting(7, kA);
    commit.SetParamBool(6, true);
    EXPECT_EQ(meeting.Meet(Wire(commit), meeting.senderA), 0);
    EXPECT_EQ(meeting.commits->commits.size(), 1u);
}

TEST(MeetingControlTest, ActsOnlyForTheSendersParticipant)
{
    rdtest::LogCapture log;
    // One row is one command. An absent named leaves parameter 1 out, and an absent committedAs
    // means that no commit may reach the handler. For example, the third row sends a commit from B
    // with a zero identifier, and it must arrive as B's. The default of two participants is the
    // fixture's own A and B; only the accepted join raises it to three.
    struct Case {
        const char* what;
        int sender; // 0 A, 1 B, 2 stranger
        uint8_t type;
        std::optional<ParticipantIdentifier> named;
        int outcome;
        std::optional<ParticipantIdentifier> committedAs; // commits only
        std::size_t participants = 2;
    };
    const std::vector<Case> cases = {
        {"own participant", 0, 7, kA, 0, kA},
        {"no parameter 1: the sender's", 0, 7, std::nullopt, 0, kA},
        {"zero parameter 1: the sender's", 1, 7, ParticipantIdentifier(), 0, kB},
        {"another participant", 0, 7, kB, 14, std::nullopt},
        {"a non-participant", 0, 7, kStranger, 14, std::nullopt},
        {"stranger naming nobody", 2, 7, kStranger, 0, kStranger},
        {"second join from a participant's session", 0, 4, kStranger, 14, std::nullopt},
        {"join from a new session", 2, 4, kStranger, 0, std::nullopt, 3},
        {"relay naming another as its source", 1, 42, kA, 0, std::nullopt},
        {"role change for another", 1, 8, kA, 14, std::nullopt},
        {"removal of another as its source", 1, 5, kA, 14, std::nullopt},
    };
    for (const Case& test : cases) {
        // A new meeting for each row keeps the rows independent: the accepted join would otherwise
        // leave the stranger as a participant, and commits of earlier rows would still be in the
        // handler.
        MeetingFixture meeting;
        const std::shared_ptr<RecordingRemoteSender> senders[] = {meeting.senderA, meeting.senderB, meeting.stranger};
        EXPECT_EQ(meeting.Meet(Wire(Meeting(test.type, test.named)), senders[test.sender]), test.outcome) << test.what;
        if (test.committedAs) {
            ASSERT_EQ(meeting.commits->commits.size(), 1u) << test.what;
            EXPECT_EQ(Source(meeting.commits->commits[0]), *test.committedAs) << test.what;
        } else {
            EXPECT_TRUE(meeting.commits->commits.empty()) << test.what;
        }
        EXPECT_EQ(meeting.control->GetParticipantCount(), test.participants) << test.what;
    }
    // Five rows end in 14, and at least four of those refusals must be logged with this wording.
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "::CmdMeetingControl(): refused"), 4);
}

// A partner's first commands can overtake its join: they wait for it, bounded, and then run in
// their order as the joined participant's.
TEST(MeetingControlTest, HoldsASendersCommandsUntilItJoins)
{
    rdtest::LogCapture log;
    // These outlive the meeting because the handlers hold references to them, and one handler
    // completes only when the meeting is destroyed. The value -1 means not completed yet, as the
    // outcomes are 0 and 14.
    std::atomic<int> relayed{-1};
    std::atomic<int> forAnother{-1};
    std::atomic<int> overBound{-1};
    std::atomic<int> dropped{-1};
    {
        MeetingFixture meeting;
        BCommand relay = Meeting(11);
        relay.SetParamUInt64(2, ~uint64_t{0});
        auto record = [](std::atomic<int>& into) {
            return [&into](const boost::system::error_code& error) { into = error.value(); };
        };
        meeting.control->CmdMeetingControl(Wire(relay), meeting.stranger, {}, false, record(relayed), {});
        // This commit names A but comes from the stranger's sender. Before the join it can't be
        // judged, so it waits like the relay. After the join the sender stands for the stranger,
        // and the commit is refused with 14 instead of being run in A's name.
        meeting.control->CmdMeetingControl(Wire(Meeting(7, kA)), meeting.stranger, {}, false, record(forAnother), {});
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(relayed.load(), -1) << "completed before the join";
        EXPECT_EQ(meeting.control->GetHeldCount(), 2u);
        EXPECT_TRUE(meeting.senderA->MeetingCommands().empty());

        EXPECT_EQ(meeting.Meet(Wire(Meeting(4, kStranger)), meeting.stranger), 0);
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(relayed.load(), 0);
        EXPECT_EQ(forAnother.load(), 14) << "still acts only for its own participant";
        EXPECT_EQ(meeting.control->GetHeldCount(), 0u);
        EXPECT_TRUE(meeting.commits->commits.empty());
        // The others must see the join (4) before the relay (11), or they would get a command from
        // a participant they do not know yet. The relay was sent without parameter 1, so its
        // source was filled in when it ran after the join.
        for (const auto& sender : {meeting.senderA, meeting.senderB}) {
            const auto received = sender->MeetingCommands();
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[0].GetType(), 4);
            EXPECT_EQ(received[1].GetType(), 11);
            EXPECT_EQ(Source(received[1]), kStranger);
        }

        // A sender that never joins holds at most its share; the rest is refused at once.
        auto silent = std::make_shared<RecordingRemoteSender>(14);
        // The loop uses up the sender's share exactly, so the next command is the first one over
        // it. That one completes with 14 at once, while the held count stays at the share.
        for (std::size_t i = 0; i < CMeetingControl::kMaxHeldCommandsPerSender; ++i)
            meeting.control->CmdMeetingControl(Wire(relay), silent, {}, false, {}, {});
        meeting.control->CmdMeetingControl(Wire(relay), silent, {}, false, record(overBound), {});
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(overBound.load(), 14);
        EXPECT_EQ(meeting.control->GetHeldCount(), CMeetingControl::kMaxHeldCommandsPerSender);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "commands wait for joins"), 1);

        // A gone sender's commands make room; those left complete when the control ends.
        silent.reset();
        const auto other = std::make_shared<RecordingRemoteSender>(15);
        meeting.control->CmdMeetingControl(Wire(relay), other, {}, false, {}, {});
        EXPECT_EQ(meeting.control->GetHeldCount(), 1u);
        // Still held when the scope ends. Destroying the meeting must complete it with 14,
        // otherwise its caller would wait without an answer; the drain after the scope lets that
        // handler run.
        meeting.control->CmdMeetingControl(Wire(relay), other, {}, false, record(dropped), {});
    }
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    EXPECT_EQ(dropped.load(), 14);
}

// Senders that never join neither keep another's early commands out nor are waited for for ever:
// each holds a share of the bound, the whole stays bounded, and their commands go after the time-out.
TEST(MeetingControlTest, SilentSendersNeitherStarveOthersNorAreWaitedForForEver)
{
    // Must exist before the meeting is made, so that the waiting times of held commands are
    // measured on it.
    rdplatform::ScopedManualClock clock;
    constexpr std::size_t share = CMeetingControl::kMaxHeldCommandsPerSender;
    std::atomic<int> silentFirst{-1};
    std::atomic<int> tooBig{-1};
    std::atomic<int> joiner{-1};
    std::atomic<int> overWhole{-1};
    {
        MeetingFixture meeting;
        BCommand relay = Meeting(11);
        auto record = [](std::atomic<int>& into) {
            return [&into](const boost::system::error_code& error) { into = error.value(); };
        };
        const auto hold = [&](const std::shared_ptr<RecordingRemoteSender>& sender, CMeetingControl::Handler handler = {}) {
            meeting.control->CmdMeetingControl(Wire(relay), sender, {}, false, std::move(handler), {});
        };
        auto silent = std::make_shared<RecordingRemoteSender>(14);
        // Sends two shares in all: this command and 2 * share - 1 from the loop. The first share
        // is held and the second refused, so the handler recorded here belongs to the sender's
        // oldest waiting command, the one that times out first.
        hold(silent, record(silentFirst));
        for (std::size_t i = 1; i < 2 * share; ++i)
            hold(silent);
        BCommand big = Meeting(11);
        // The buffer alone is as large as the bytes one sender may have waiting, so with the rest
        // of the command around it the limit is exceeded. It is refused although its sender holds
        // nothing else, and the count remains at the silent sender's share.
        big.SetParamBuffer(3, rdhelper::ByteArrayTuple(uint32_t(CMeetingControl::kMaxHeldBytesPerSender),
                                                       std::make_shared<uint8_t[]>(CMeetingControl::kMaxHeldBytesPerSender)));
        const auto bigSender = std::make_shared<RecordingRemoteSender>(15);
        meeting.control->CmdMeetingControl(Wire(big), bigSender, {}, false, record(tooBig), {});
        EXPECT_EQ(meeting.control->GetHeldCount(), share);

        // Another sender's early command still waits for its join and then runs.
        hold(meeting.stranger, record(joiner));
        EXPECT_EQ(meeting.control->GetHeldCount(), share + 1);
        EXPECT_EQ(meeting.Meet(Wire(Meeting(4, kStranger)), meeting.stranger), 0);
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(joiner.load(), 0);
        EXPECT_EQ(tooBig.load(), 14);

        // Many senders fill the whole bound and no more.
        clock.Advance(CMeetingControl::kHeldForJoinTimeout.count() - 1);
        std::vector<std::shared_ptr<RecordingRemoteSender>> crowd;
        for (std::size_t i = 0; i < CMeetingControl::kMaxHeldCommands / share; ++i) {
            crowd.push_back(std::make_shared<RecordingRemoteSender>(100 + i));
            for (std::size_t j = 0; j < share; ++j)
                hold(crowd.back());
        }
        const auto late = std::make_shared<RecordingRemoteSender>(16);
        hold(late, record(overWhole));
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(meeting.control->GetHeldCount(), CMeetingControl::kMaxHeldCommands);
        EXPECT_EQ(overWhole.load(), 14);
        EXPECT_EQ(silentFirst.load(), -1) << "refused before its time-out";

        // At its time-out the first silent sender's commands go, refused, and make room.
        clock.Advance(1);
        hold(late);
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(silentFirst.load(), 14);
        EXPECT_EQ(meeting.control->GetHeldCount(), CMeetingControl::kMaxHeldCommands - share + 1);
    }
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
}

TEST(MeetingControlTest, RelaysWithTheSenderAsSource)
{
    MeetingFixture meeting;
    // A third participant gives B's relay two receivers. With all bits of parameter 2 set it
    // reaches both of them, but does not come back to B. It names A as its source and must arrive
    // with B instead, so a participant cannot speak for another.
    auto c = meeting.control->Insert(kStranger, CParticipant::RoleSpectator, meeting.stranger);
    BCommand relay = Meeting(42, kA);
    relay.SetParamUInt64(2, ~uint64_t{0});
    EXPECT_EQ(meeting.Meet(Wire(relay), meeting.senderB), 0);
    for (const auto& sender : {meeting.senderA, meeting.stranger}) {
        const auto received = sender->MeetingCommands();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].GetType(), 42);
        EXPECT_EQ(Source(received[0]), kB);
    }
    EXPECT_TRUE(meeting.senderB->MeetingCommands().empty());
}

// Stream 3, owned by A, with B subscribed.
struct StreamFixture : MeetingFixture {
    std::shared_ptr<rdasiolib::DataStreamRouter> stream =
        std::make_shared<rdasiolib::DataStreamRouter>(control, a);
    std::shared_ptr<rdasiolib::CSubscriber> subscriber;

    StreamFixture()
    {
        // The stream gets its number and its owner before it goes into the map, where packets look
        // it up by that number. The owner matters because packets for the stream are accepted from
        // its owner's session only.
        stream->m_Properties.streamId = 3;
        stream->m_Properties.source = kA;
        subscriber = std::make_shared<rdasiolib::CSubscriber>(b, stream, control->GetPriorizedCommandFactory());
        // The subscription is entered on both sides, at the stream and at B's router.
        EXPECT_TRUE(stream->AddSubscriber(subscriber));
        EXPECT_TRUE(b->AddSubscriber(subscriber));
        // The map is filled directly instead of by a registration command, so the fixture has to
        // take the participant lock itself.
        std::lock_guard<std::recursive_mutex> lock(control->m_ParticipantLock);
        control->m_Streams[3] = stream;
    }

    // Builds a packet whose fields may contradict its real size. The header length is in bytes 0
    // and 1 and the stream ID in bytes 8 to 11, low byte first: header length 12 and stream 3 give
    // 0c 00 00 00 01 00 00 00 03 00 00 00. Further bytes are 0xEE. When the packet is shorter than
    // the header, only the part that fits is copied.
    static rdhelper::CCommand Packet(uint32_t length, uint16_t headerLength, uint32_t streamId)
    {
        std::vector<uint8_t> payload(length, 0xEE);
        const uint8_t header[12] = {uint8_t(headerLength), uint8_t(headerLength >> 8), 0, 0, 1, 0, 0, 0,
                                    uint8_t(streamId), uint8_t(streamId >> 8), uint8_t(streamId >> 16),
                                    uint8_t(streamId >> 24)};
        std::copy(header, header + std::min<uint32_t>(12, length), payload.begin());
        return rdhelper::CCommand(107, payload.data(), length);
    }
};

TEST(MeetingControlTest, ChecksDataStreamPackets)
{
    struct Case {
        uint32_t length;
        uint16_t headerLength;
        uint32_t streamId;
        int sender; // 0 A (the owner), 1 B
        int outcome;
        const char* line;
    };
    // The last rows but one fail one check each, in turn: size, header length, payload, stream and
    // owner. The limits lie close together: 12 bytes with a header of 12 leave no payload and are
    // refused, while 13 bytes carry one byte and pass.
    const std::vector<Case> cases = {
        {0, 0, 3, 0, 14, "::CmdDataStream(): cmd.ulLength=0"},
        {1, 0, 3, 0, 14, "::CmdDataStream(): cmd.ulLength=1"},
        {20, 11, 3, 0, 14, "::CmdDataStream(): headerlen=11 smaller than tDataStreamHeaderSizeV1"},
        {12, 12, 3, 0, 14, "::CmdDataStream(): cmd.ulLength=12, but headerlen=12"},
        {40, 12, 99, 0, 14, "::CmdDataStream(): invalid StreamID=99, discarding 40 bytes"},
        {40, 12, 3, 1, 14, "::CmdDataStream(): StreamID=3 from RemoteSessionID 12, not its owner's"},
        {13, 12, 3, 0, 0, nullptr},
    };
    for (const Case& test : cases) {
        rdtest::LogCapture log;
        StreamFixture meeting;
        const CMeetingControl::SenderPtr sender = test.sender == 0 ? meeting.senderA : meeting.senderB;
        const rdhelper::CCommand packet = StreamFixture::Packet(test.length, test.headerLength, test.streamId);
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        std::atomic<int> calls{0};
        std::atomic<int> value{-1};
        auto handler = [&](const boost::system::error_code& error) {
            ++calls;
            value = error.value();
        };
        meeting.control->CmdDataStream(packet, sender, false, handler, handler);
        // An accepted packet is delivered through the subscriber's strand, so that work has to
        // settle before B's sender is looked at.
        rdtest::SettleStrand(meeting.b->GetStrand());
        ASSERT_TRUE(rdtest::Eventually([&] { return calls.load() >= 1; })) << test.length;
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        EXPECT_EQ(value.load(), test.outcome) << test.length << " " << test.streamId;
        // A refused packet must complete both handlers, log its reason once and leave B without a
        // batch. For the accepted one, B must have received exactly one command.
        if (test.line) {
            EXPECT_EQ(calls.load(), 2);
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), test.line), 1) << test.line;
            EXPECT_TRUE(meeting.senderB->Batches().empty());
        } else {
            EXPECT_EQ(meeting.senderB->BatchedCommands().size(), 1u);
        }
    }
}

TEST(MeetingControlTest, MarksWhatItSendsUnlessReplayed)
{
    struct Case {
        std::optional<uint8_t> replay;
        bool marked;
    };
    // Parameter 5 decides about the mark: absent or 0 gives parameter 6 with the value 1, and 1
    // leaves parameter 6 out. For a missing parameter GetParamU8 reports the value 0, so HasParam
    // is needed to tell absent from zero.
    for (const Case& test : {Case{std::nullopt, true}, Case{0, true}, Case{1, false}}) {
        BCommand command = Meeting(42, kA);
        if (test.replay)
            command.SetParamU8(5, *test.replay);
        const rdhelper::CCommand wire = CMeetingControl::ToMeetingControlCCommand(command);
        EXPECT_EQ(wire.GetType(), 57);
        BCommand decoded;
        ASSERT_EQ(decoded.TryDeserialize(wire.GetData(), int32_t(wire.GetLength())), int32_t(wire.GetLength()));
        EXPECT_EQ(decoded.HasParam(6), test.marked);
        EXPECT_EQ(decoded.GetParamU8(6).value, test.marked ? 1 : 0);
    }
    // The authentication form is a plain wrapping: its payload equals the serialised command byte
    // for byte, with no mark added.
    const BCommand plain = Meeting(14, kA);
    const rdhelper::CCommand authentication = CMeetingControl::ToMeetingAuthenticationCCommand(plain);
    EXPECT_EQ(authentication.GetType(), 59);
    EXPECT_EQ(rdtest::ToHex(authentication.GetData(), authentication.GetLength()), rdtest::ToHex(plain.Serialize()));
}

TEST(MeetingControlTest, BuildsTheRegistrationOfAStream)
{
    rdhelper::DataStream stream;
    stream.streamId = 9;
    stream.source = kA;
    stream.type = 8;
    stream.priority = 200;
    stream.flag102 = true;
    stream.flag103 = true;
    stream.value105 = 6;
    // Cached and private get opposite values, so parameters 106 and 104 cannot be swapped
    // unnoticed. In the same way the eight different bytes of requiredFeatures show that numbers
    // are written with the low byte first.
    stream.isCached = true;
    stream.isPrivate = false;
    stream.requiredFeatures = 0x0102030405060708ull;
    const BCommand command = CMeetingControl::MakeRegisterStreamCommand(stream);
    EXPECT_EQ(command.GetType(), 1);
    struct Field {
        uint8_t id;
        std::string hex;
    };
    const std::vector<Field> fields = {
        {3, "09 00 00 00"}, {1, "64 00 00 00 01 00 00 00"}, {100, "08 00 00 00"}, {101, "c8"}, {102, "01"},
        {103, "01"}, {105, "06 00 00 00"}, {106, "01"}, {104, "00"}, {107, "08 07 06 05 04 03 02 01"},
    };
    for (const Field& field : fields)
        EXPECT_EQ(rdtest::ToHex(command.GetParam(field.id)), field.hex) << int(field.id);
}

TEST(MeetingControlTest, WritesTheParticipantRecordsBytes)
{
    // Eight bytes of identifier, one of roles, one for the length of the text, the text in
    // two-byte units, four bytes each for joined and left, and one for removed: 19 bytes plus the
    // text. With "ab" that makes 23. Only the low byte of the roles is kept, so 0x105 is written
    // as 05, and the length counts bytes, 04, not characters.
    CMeetingControl::ParticipantRecord record;
    record.id = ParticipantIdentifier(0x01020304, 0x0A0B0C0D);
    record.roles = 0x105;
    record.connection = L"ab";
    record.joined = 0x11223344;
    record.left = 7;
    record.removed = true;
    EXPECT_EQ(rdtest::ToHex(CMeetingControl::SerializeParticipantRecord(record).data(), 23),
              "04 03 02 01 0d 0c 0b 0a 05 04 61 00 62 00 44 33 22 11 07 00 00 00 01");

    // Long texts are cut to 254 bytes, never inside a surrogate pair.
    struct Case {
        std::wstring text;
        std::size_t bytes;
    };
    // The length has one byte and units have two, so 254 is the largest even size that fits. 150
    // letters need 300 bytes and are cut. 126 letters and a surrogate pair need 256; cutting at
    // 254 would split the pair, so it goes entirely and 252 remain. With 125 letters the pair ends
    // exactly at 254.
    const std::vector<Case> cases = {
        {std::wstring(150, L'x'), 254},
        {std::wstring(127, L'x'), 254},
        {std::wstring(126, L'x') + L"\U0001F600", 252},
        {std::wstring(125, L'x') + L"\U0001F600", 254},
        {L"", 0},
    };
    for (const Case& test : cases) {
        record.connection = test.text;
        const auto bytes = CMeetingControl::SerializeParticipantRecord(record);
        ASSERT_EQ(bytes.size(), 19 + test.bytes);
        EXPECT_EQ(bytes[9], test.bytes);
        EXPECT_EQ(bytes[18 + test.bytes], 1);
    }
}

TEST(MeetingControlTest, RecordsJoinsLeavesAndThePeak)
{
    rdplatform::ScopedManualClock clock;
    MeetingFixture meeting;
    auto& control = *meeting.control;
    control.SetConnectionText(meeting.senderA, L"tcp A");
    clock.Advance(100);
    control.RecordParticipantJoined(meeting.a);
    control.UpdatePeakStatistics();
    clock.Advance(50);
    control.RecordParticipantLeft(meeting.a, true);
    meeting.a->SetRoles(CParticipant::RolePresenter);
    clock.Advance(25);
    control.RecordParticipantJoined(meeting.a);
    // A has one record in spite of joining twice. The second join renews the roles and sets joined
    // to 100 + 50 + 25 = 175, but keeps left at 150 and removed at true from the earlier leave.
    // Only the next leave, at 180, overwrites those two.
    const std::vector<CMeetingControl::ParticipantRecord> expected = {
        {kA, CParticipant::RolePresenter, L"tcp A", 175, 150, true},
    };
    EXPECT_EQ(control.GetParticipantRecords(), expected);
    EXPECT_EQ(control.GetPeakParticipantCount(), 2u);
    EXPECT_EQ(control.GetTimeToPeak(), 100u);
    clock.Advance(5);
    control.RecordAllParticipantsLeft(false);
    const auto records = control.GetParticipantRecords();
    // B was never recorded as joined, yet recording that all have left gives B a record as well.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].left, 180u);
    EXPECT_FALSE(records[0].removed);
    EXPECT_EQ(records[1].id, kB);
}

TEST(MeetingControlTest, KeepsAtMost4096ParticipantRecords)
{
    rdtest::LogCapture log;
    MeetingFixture meeting;
    // Runs two past the limit. Identifiers 0 to 4095 are recorded, 4096 and 4097 are not, and the
    // log line appears for the first of the two only.
    for (uint32_t i = 0; i < CMeetingControl::kMaxParticipantRecords + 2; ++i)
        meeting.control->RecordParticipantJoined(
            std::make_shared<rdasiolib::CParticipantRouter>(ParticipantIdentifier(7, int32_t(i))));
    EXPECT_EQ(meeting.control->GetParticipantRecords().size(), CMeetingControl::kMaxParticipantRecords);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "participant records kept, Participant[4096,7] not recorded"), 1);
    // A recorded participant's record still changes.
    meeting.control->RecordParticipantLeft(
        std::make_shared<rdasiolib::CParticipantRouter>(ParticipantIdentifier(7, 0)), true);
    EXPECT_TRUE(meeting.control->GetParticipantRecords()[0].removed);
}

TEST(MeetingControlTest, KnowsTheLastOrganizer)
{
    MeetingFixture meeting;
    EXPECT_TRUE(meeting.control->IsLastOrganizer(meeting.a));
    EXPECT_FALSE(meeting.control->IsLastOrganizer(meeting.b));
    EXPECT_FALSE(meeting.control->IsLastOrganizer(nullptr));
    // B holds two roles at once, so the organizer role has to be tested as one bit of the set.
    // With B as a second organizer, A is no longer the last.
    meeting.b->SetRoles(CParticipant::RoleOrganizer | CParticipant::RolePresenter);
    EXPECT_FALSE(meeting.control->IsLastOrganizer(meeting.a));
}

TEST(MeetingControlTest, AnswersAndBroadcasts)
{
    MeetingFixture meeting;
    auto& control = *meeting.control;
    // The last argument names the participant to leave out. With A given, 42 reaches only B; with
    // a zero identifier nobody is left out, and 43 reaches both.
    control.SendResultToOthers(Meeting(42, kA), 0, kA);
    control.SendResultToOthers(Meeting(43, kA), 0, ParticipantIdentifier());
    EXPECT_TRUE(control.SendAnswer(Meeting(44), meeting.a, 7));
    EXPECT_FALSE(control.SendToParticipant(rdhelper::CCommand(57), nullptr));
    control.SendDirectAnswer(Meeting(45), meeting.stranger, 4);
    // Pairs each command's type with parameter 4, where the result code of an answer is: the 7
    // given to SendAnswer comes back as {44, 7}. It also checks that everything sent carries the
    // mark in parameter 6.
    auto summary = [](const RecordingRemoteSender& sender) {
        std::vector<std::pair<int, uint32_t>> seen;
        for (const BCommand& command : sender.MeetingCommands()) {
            EXPECT_EQ(command.GetParamU8(6).value, 1);
            seen.emplace_back(command.GetType(), command.GetParamU32(4).value);
        }
        return seen;
    };
    using Seen = std::vector<std::pair<int, uint32_t>>;
    EXPECT_EQ(summary(*meeting.senderA), (Seen{{43, 0}, {44, 7}}));
    EXPECT_EQ(summary(*meeting.senderB), (Seen{{42, 0}, {43, 0}}));
    EXPECT_EQ(summary(*meeting.stranger), (Seen{{45, 4}}));
}

TEST(MeetingControlTest, BoundsAnswersWaitingForSendersWithoutAParticipant)
{
    MeetingFixture meeting;
    // In this mode sends stay unfinished, so the answers pile up. Of 20 only 10 are passed to the
    // sender, and the others are dropped, not queued: once the held ones complete, one further
    // answer brings the count to 11, not more.
    meeting.stranger->SetMode(RecordingRemoteSender::Mode::Hold);
    BCommand answer = Meeting(4);
    const std::vector<uint8_t> bulk(100000, 1);
    answer.SetParam(101, bulk.data(), int32_t(bulk.size()));
    for (int i = 0; i < 20; ++i)
        meeting.control->SendDirectAnswer(answer, meeting.stranger, 8);
    EXPECT_EQ(meeting.stranger->CommandCount(), 10u);
    meeting.stranger->CompleteHeld();
    meeting.control->SendDirectAnswer(answer, meeting.stranger, 8);
    EXPECT_EQ(meeting.stranger->CommandCount(), 11u);
}

// The end-of-meeting command that every participant received, as parameter 100; 0 for none.
uint32_t EndSeen(const RecordingRemoteSender& sender)
{
    for (const BCommand& command : sender.MeetingCommands())
        if (command.GetType() == CMeetingControl::MeetingEndSession)
            return command.GetParamU32(100).value;
    return 0;
}

TEST(MeetingControlTest, EndsTheMeetingSixHundredSecondsAfterTheTimerStarts)
{
    rdplatform::ScopedManualClock clock;
    auto& service = *rdhelper::CIOService::GetIOService();
    struct Case {
        const char* what;
        bool cancel;
        bool restartHalfway;
        bool ends;
    };
    // Times are in milliseconds. Left alone, the timer is checked at 599999, where nothing may
    // have happened, and at 600000, where the meeting ends. Set again at 300000, it must not end
    // at 600000 but at 900000, so a restart replaces the first deadline instead of adding a second
    // one.
    for (const Case& test : {Case{"runs out", false, false, true}, Case{"cancelled", true, false, false},
                             Case{"set again", false, true, true}}) {
        MeetingFixture meeting;
        meeting.control->StartEndMeetingTimer();
        EXPECT_TRUE(meeting.control->IsEndMeetingTimerPending());
        clock.Advance(300000);
        // Moving the manual clock does not run timers by itself, so each step is followed by a run
        // of those that are due.
        rdtest::RunDueTimers(service);
        if (test.cancel)
            meeting.control->CancelEndMeetingTimer();
        if (test.restartHalfway)
            meeting.control->StartEndMeetingTimer();
        clock.Advance(299999);
        rdtest::RunDueTimers(service);
        EXPECT_EQ(EndSeen(*meeting.senderA), 0u) << test.what;
        clock.Advance(1);
        rdtest::RunDueTimers(service);
        if (test.restartHalfway) {
            EXPECT_EQ(EndSeen(*meeting.senderA), 0u) << test.what;
            clock.Advance(300000);
            rdtest::RunDueTimers(service);
        }
        // An end by timer is announced with 2 and disconnects with reason 21, while
        // EndMeeting(true) in the next test gives 1 and 20. The different numbers let these checks
        // tell the two endings apart.
        EXPECT_EQ(EndSeen(*meeting.senderA), test.ends ? 2u : 0u) << test.what;
        EXPECT_EQ(EndSeen(*meeting.senderB), test.ends ? 2u : 0u) << test.what;
        const std::vector<uint32_t> reasons = test.ends ? std::vector<uint32_t>{21} : std::vector<uint32_t>{};
        EXPECT_EQ(meeting.senderA->Disconnects(), reasons) << test.what;
        EXPECT_EQ(meeting.senderB->Disconnects(), reasons) << test.what;
        EXPECT_EQ(meeting.control->GetParticipantCount(), test.ends ? 0u : 2u) << test.what;
        EXPECT_FALSE(meeting.control->IsEndMeetingTimerPending()) << test.what;
    }
}

TEST(MeetingControlTest, EndingAtOnceTellsEveryParticipant)
{
    MeetingFixture meeting;
    // Nothing is drained after this call, so the announcements, the disconnects and the removal of
    // the participants must all be done when it returns.
    meeting.control->EndMeeting(true);
    EXPECT_EQ(EndSeen(*meeting.senderA), 1u);
    EXPECT_EQ(EndSeen(*meeting.senderB), 1u);
    EXPECT_EQ(meeting.senderA->Disconnects(), std::vector<uint32_t>{20});
    EXPECT_EQ(meeting.senderB->Disconnects(), std::vector<uint32_t>{20});
    EXPECT_EQ(meeting.control->GetParticipantCount(), 0u);
}

} // namespace
