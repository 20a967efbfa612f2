// The registered streams of a session as the meeting's router announces them: a fake router takes
// what the stream manager sends through the session's meeting-command sender and mirrors the
// registration requests back as announcements through the meeting-command receiver, as the real
// one does for every participant.
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "network/CCommandReceiver.h"
#include "network/CDataStreamIn.h"
#include "network/CDataStreamOut.h"
#include "network/CPacketCache.h"
#include "network/MeetingCommandReceiver.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "network/StreamManagerAsio.h"
#include "session/MeetingAccessControl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/StrandWork.h"
#include "transport/CongestionControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace cstreammanagertest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CStreamManager;

const ParticipantIdentifier kOwn(70, 7);
const ParticipantIdentifier kOther(80, 8);

// Notes the reasons the session is ended with, instead of ending it.
class EndRecordingControl : public rdnetwork::SessionControlLinux {
public:
    using SessionControlLinux::SessionControlLinux;
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

BCommand Meeting(uint8_t type, const ParticipantIdentifier& source)
{
    BCommand command(type, BCommand::ClassMeeting);
    command.SetParamBuffer(CStreamManager::kParamSource, source.ToBuffer());
    command.SetParamU32(CStreamManager::kParamError, 0);
    return command;
}

BCommand Announcement(const ParticipantIdentifier& source, uint32_t streamId, uint32_t type, uint32_t answers = 0)
{
    BCommand command = Meeting(CStreamManager::kTypeStreamRegistration, source);
    command.SetParamU32(CStreamManager::kParamStreamId, streamId);
    command.SetParamU32(CStreamManager::kParamStreamType, type);
    command.SetParamU32(CStreamManager::kParamCompressionLevel, 1);
    if (answers)
        command.SetParamU32(BCommand::ParamAnsweredRequest, answers);
    return command;
}

BCommand PartnerCommand(uint8_t type, uint32_t selector)
{
    BCommand command(type, BCommand::ClassSession);
    command.SetParamU32(BCommand::ParamStreamSelector, selector);
    command.SetParamU32(1, type);
    return command;
}

rdhelper::CCommand StreamPacket(uint32_t streamId, uint32_t number, uint16_t flags)
{
    uint8_t data[16] = {12, 0, uint8_t(flags), uint8_t(flags >> 8), uint8_t(number), 0, 0, 0, uint8_t(streamId), 0, 0, 0,
                        1,  2, 3,            4};
    return rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, data, sizeof(data));
}

// The types of the commands queued on an own stream, in order.
std::vector<uint8_t> QueuedTypes(const rdnetwork::CDataStreamOut& stream)
{
    std::vector<uint8_t> types;
    for (const auto& entry : stream.Queue)
        types.push_back(BCommand::FromBuffer(entry.Data).GetType());
    return types;
}

// Notes the packets fed back through the stream manager's receiving slot, and passes them on.
class PostRecordingManager : public rdnetwork::StreamManagerAsio {
public:
    using StreamManagerAsio::StreamManagerAsio;
    void PostIncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache) override
    {
        {
            std::lock_guard held(m_Lock);
            m_Posted.emplace_back(packet, fromCache);
        }
        StreamManagerAsio::PostIncomingStreamCommand(packet, fromCache);
    }
    std::vector<std::pair<rdhelper::CCommand, bool>> Posted() const
    {
        std::lock_guard held(m_Lock);
        return m_Posted;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::pair<rdhelper::CCommand, bool>> m_Posted;
};

const char* const kNoPacketSize = "CStreamManager::SendData(): maxPacketSize <= sizeof(tDataStream)";

class CStreamManagerTest : public ::testing::Test {
protected:
    CStreamManagerTest()
    {
        session->RemoteSessionID = 4711;
        session->ConnectionMode = 9;
        // The own participant hosts: its registry admits whoever the router announces.
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        control = new EndRecordingControl(*session);
        session->SessionControlMember.reset(control);
        session->MeetingCommandSenderMember->AfterSignal.connect([this](BCommand& command) { sent.push_back(command); });
        session->MeetingCommandReceiverMember->AfterSignal.connect([this](BCommand&) { reachedHandler = true; });
    }

    rdnetwork::StreamManagerAsio& Manager() { return *session->StreamManagerMember; }
    rdnetwork::CPersistentParticipantManager& Participants() { return *session->ParticipantManagerMember; }

    static rdhelper::CParticipant Host()
    {
        return rdhelper::CParticipant(kOwn, rdhelper::CParticipant::RoleOrganizer, L"", std::nullopt, false, 0, {}, 0, "");
    }
    void Join() { Manager().JoinMeeting(Host(), nullptr, nullptr, 0, false); }

    // As the router delivers a meeting command: true when the receiver's own handler got it too.
    bool Deliver(BCommand command)
    {
        reachedHandler = false;
        session->MeetingCommandReceiverMember->ProcessBCommand(command);
        last = command;
        return reachedHandler;
    }

    // The router answers every registration request sent so far with an announcement to us.
    void MirrorRegistrations(uint32_t firstStreamId)
    {
        std::vector<BCommand> requests;
        for (const BCommand& command : sent)
            if (command.GetType() == CStreamManager::kTypeStreamRegistration)
                requests.push_back(command);
        sent.clear();
        uint32_t streamId = firstStreamId;
        for (BCommand request : requests) {
            BCommand announcement = request;
            announcement.SetParamU32(CStreamManager::kParamStreamId, streamId++);
            announcement.SetParamU32(BCommand::ParamAnsweredRequest, request.GetParamU32(BCommand::ParamRequestId).value);
            Deliver(announcement);
        }
    }

    std::vector<BCommand> Sent(uint8_t type) const
    {
        std::vector<BCommand> of;
        for (const BCommand& command : sent)
            if (command.GetType() == type)
                of.push_back(command);
        return of;
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    EndRecordingControl* control = nullptr;
    std::vector<BCommand> sent;
    BCommand last;
    bool reachedHandler = false;
};

TEST_F(CStreamManagerTest, AKnownStreamIsRegisteredOnceAndItsCommandsWaitForTheMirroredAnnouncement)
{
    Join();
    sent.clear();
    BCommand first = PartnerCommand(100, 3);
    BCommand second = PartnerCommand(101, 3);
    Manager().OutgoingRDCommand(first);
    Manager().OutgoingRDCommand(second);

    const auto requests = Sent(CStreamManager::kTypeStreamRegistration);
    ASSERT_EQ(requests.size(), 1u) << "the second command waits behind the first request";
    const BCommand& request = requests[0];
    EXPECT_EQ(request.GetParamU32(100).value, uint32_t(BCommand::StreamType_Screen));
    EXPECT_EQ(request.GetParamU8(101).value, 128);
    EXPECT_EQ(request.GetParamU32(105).value, 4u);
    EXPECT_EQ(request.GetParamUInt64(107).value, 15u);
    EXPECT_EQ(request.GetParamU32(245).value, 3u);
    EXPECT_EQ(request.GetParamU8(254).value, BCommand::ClassMeeting);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(request.GetParam(1)), kOwn) << "sent as the own participant";
    EXPECT_EQ(Manager().GetKnownStream(3).Waiting.size(), 2u);

    MirrorRegistrations(33);
    const auto stream = Manager().FindOwnStream(33);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->type, uint32_t(BCommand::StreamType_Screen));
    EXPECT_EQ(stream->requestNumber, 0u);
    EXPECT_EQ(QueuedTypes(*stream), (std::vector<uint8_t>{100, 101}));
    EXPECT_TRUE(Manager().IsStreamPending(stream));
    EXPECT_EQ(Manager().GetKnownStream(3).StreamID, 33u);
    EXPECT_TRUE(Manager().GetKnownStream(3).Waiting.empty());
    EXPECT_EQ(last.GetParamU32(108).value, 3u);
    EXPECT_FALSE(last.HasParam(BCommand::ParamAnsweredRequest));
    EXPECT_TRUE(Participants().IsStreamRegistered(33));

    // Registered: the next command goes straight onto the stream and starts the pump, which finds
    // no transport to size a packet for.
    rdtest::SettleStrand(Manager().GetStrand());
    rdtest::LogCapture log;
    BCommand third = PartnerCommand(102, 3);
    Manager().OutgoingRDCommand(third);
    EXPECT_EQ(QueuedTypes(*stream), (std::vector<uint8_t>{100, 101, 102}));
    EXPECT_TRUE(rdtest::Eventually([&] { return rdtest::CountContaining(log.Lines(), kNoPacketSize) == 1; }));
    EXPECT_TRUE(Sent(CStreamManager::kTypeStreamRegistration).empty());

    // Its removal clears the known stream, so the next command registers it again.
    Deliver([] {
        BCommand removal = Meeting(CStreamManager::kTypeStreamRemoval, kOther);
        removal.SetParamU32(3, 33);
        return removal;
    }());
    EXPECT_FALSE(Manager().FindOwnStream(33));
    EXPECT_EQ(Manager().GetKnownStream(3).StreamID, 0u);
    EXPECT_EQ(Manager().GetKnownStream(3).PendingRequest, 0u);
    BCommand fourth = PartnerCommand(103, 3);
    Manager().OutgoingRDCommand(fourth);
    EXPECT_EQ(Sent(CStreamManager::kTypeStreamRegistration).size(), 1u);
}

TEST_F(CStreamManagerTest, AnotherParticipantsAnnouncementMakesAnIncomingStream)
{
    Join();
    EXPECT_TRUE(Deliver(Announcement(kOther, 12, BCommand::StreamType_Print)));
    const auto stream = Manager().FindIncomingStream(12);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(Manager().FindOwnStream(12));
    EXPECT_EQ(stream->source, kOther);
    EXPECT_FALSE(stream->Subscribed);
    EXPECT_EQ(Participants().Log.Calls().back(), "SendMeetingCommand") << "print streams are subscribed at once";
}

TEST_F(CStreamManagerTest, RefusedAnnouncementsAreLoggedAndTaken)
{
    rdtest::LogCapture log;
    Join();
    ASSERT_TRUE(Deliver(Announcement(kOther, 12, BCommand::StreamType_Misc)));
    Manager().FindIncomingStream(12)->Cache->Add(StreamPacket(12, 4, 0));
    // One registration of ours was answered already; stream 16 the participant manager holds.
    Manager().RememberOwnRegistration(6);
    ASSERT_TRUE(Deliver(Announcement(kOwn, 15, BCommand::StreamType_Misc, 6)));
    rdhelper::DataStream held;
    held.source = kOther;
    held.streamId = 16;
    Participants().AddRegStream(held);

    const struct {
        BCommand announcement;
        const char* line;
    } cases[] = {
        {Announcement(ParticipantIdentifier(80, 0), 13, 1), "StreamRegistered(): source=80:0"},
        {Announcement(ParticipantIdentifier(0, 8), 13, 1), "StreamRegistered(): source=0:8"},
        {Announcement(kOther, 12, 2), "stream with ID=12 already exists!"},
        {Announcement(kOwn, 12, 2, 5), "stream with ID=12 already exists!"},
        {Announcement(kOwn, 14, 2), "own stream, but answerToBCommand=0"},
        {Announcement(kOwn, 14, 2, 6), "answerToBCommand=6 answers no registration sent"},
        {Announcement(kOwn, 14, 2, 7), "answerToBCommand=7 answers no registration sent"},
    };
    for (const auto& c : cases) {
        const int before = rdtest::CountContaining(log.Lines(), c.line);
        EXPECT_FALSE(Deliver(c.announcement)) << c.line;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), before + 1) << c.line;
    }
    EXPECT_FALSE(Manager().FindIncomingStream(13));
    EXPECT_FALSE(Manager().FindOwnStream(14));
    EXPECT_FALSE(Deliver(Announcement(kOther, 16, 2)));
    EXPECT_FALSE(Manager().FindIncomingStream(16)) << "not held here when the participant manager refused it";
    EXPECT_EQ(Manager().FindIncomingStream(12)->Cache->Count(), 1u) << "the first stream keeps its cache";
}

TEST_F(CStreamManagerTest, MeetingCommandsWithoutOrWithAnErrorAreTakenUnhandled)
{
    rdtest::LogCapture log;
    BCommand missing = Announcement(kOther, 12, 1);
    BCommand withoutError(missing.GetType(), BCommand::ClassMeeting);
    withoutError.SetParamBuffer(1, kOther.ToBuffer());
    withoutError.SetParamU32(3, 12);
    EXPECT_FALSE(Deliver(withoutError));
    BCommand failed = Announcement(kOther, 12, 1);
    failed.SetParamU32(4, 17);
    EXPECT_FALSE(Deliver(failed));
    EXPECT_FALSE(Manager().FindIncomingStream(12));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "without error parameter (command type 1, source80:8)"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "with error 17, ignoring command 1"), 1);

    // Types the manager does not follow go on to the receiver untouched, without the router's note.
    BCommand other = Meeting(42, kOther);
    other.SetParamU32(6, 1);
    EXPECT_TRUE(Deliver(other));
    EXPECT_FALSE(last.HasParam(6));
}

TEST_F(CStreamManagerTest, RemovingTheOwnParticipantEndsTheSession)
{
    const struct {
        std::optional<uint32_t> reason;
        uint32_t ended;
    } cases[] = {{std::nullopt, 23}, {0, 23}, {5, 5}};
    for (const auto& c : cases) {
        // The own participant hosts again, so its registry admits the other once the router has
        // echoed the own join.
        Join();
        BCommand echo = Meeting(CStreamManager::kTypeParticipantAdded, kOwn);
        Host().AddToCommand(echo);
        EXPECT_TRUE(Deliver(echo));
        BCommand added = Meeting(CStreamManager::kTypeParticipantAdded, kOther);
        rdhelper::CParticipant(kOther).AddToCommand(added);
        EXPECT_TRUE(Deliver(added));
        BCommand otherRemoved = Meeting(CStreamManager::kTypeParticipantRemoved, kOther);
        EXPECT_TRUE(Deliver(otherRemoved));
        EXPECT_TRUE(control->reasons.empty());

        BCommand removed = Meeting(CStreamManager::kTypeParticipantRemoved, kOwn);
        if (c.reason)
            removed.SetParamU32(102, *c.reason);
        EXPECT_TRUE(Deliver(removed));
        EXPECT_EQ(control->reasons, std::vector<uint32_t>{c.ended});
        control->reasons.clear();
    }
    // A removal of someone who is not there is taken silently.
    EXPECT_FALSE(Deliver(Meeting(CStreamManager::kTypeParticipantRemoved, kOwn)));
    EXPECT_TRUE(control->reasons.empty());
}

TEST_F(CStreamManagerTest, AfterTheOwnParticipantsRemovalWentOutNothingMoreGoes)
{
    const struct {
        const char* name;
        std::optional<ParticipantIdentifier> named;
        bool blocks;
    } cases[] = {{"names nobody", std::nullopt, true}, {"names us", kOwn, true}, {"names another", kOther, false}};
    for (const auto& c : cases) {
        const auto fresh = registry.CreateSession(0);
        std::vector<BCommand> out;
        fresh->MeetingCommandSenderMember->AfterSignal.connect([&](BCommand& command) { out.push_back(command); });
        auto& manager = *fresh->StreamManagerMember;
        manager.JoinMeeting(rdhelper::CParticipant(kOwn), nullptr, nullptr, 0, false);
        manager.RememberOwnerProcessMask(2, 9);
        BCommand announcement = Announcement(kOwn, 17, BCommand::StreamType_Misc, 9);
        fresh->MeetingCommandReceiverMember->ProcessBCommand(announcement);

        BCommand leave(CStreamManager::kTypeParticipantRemoved, BCommand::ClassMeeting);
        if (c.named)
            leave.SetParamBuffer(101, c.named->ToBuffer());
        fresh->MeetingCommandSenderMember->ProcessBCommand(leave);
        out.clear();

        manager.UnregisterStream(17);
        EXPECT_EQ(out.size(), c.blocks ? 0u : 1u) << c.name;
        BCommand onStream(100, BCommand::ClassSession);
        onStream.SetParamU32(BCommand::ParamStreamId, 17);
        manager.OutgoingRDCommand(onStream);
        EXPECT_EQ(manager.FindOwnStream(17)->Queue.size(), c.blocks ? 0u : 1u) << c.name;
    }
}

TEST_F(CStreamManagerTest, CommandsNamingAStreamByIdOrBySelector)
{
    rdtest::LogCapture log;
    Join();
    Manager().RememberOwnerProcessMask(4, 77);
    Deliver(Announcement(kOwn, 17, BCommand::StreamType_File, 77));
    const auto stream = Manager().FindOwnStream(17);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->ownerProcessMask, 4u);
    for (uint32_t request = 1000; request <= 1000 + CStreamManager::kMaxPendingRegistrations; ++request)
        Manager().RememberOwnerProcessMask(8, request);
    EXPECT_EQ(Manager().TakeOwnerProcessMask(1000), 0u) << "the oldest is forgotten";
    EXPECT_EQ(Manager().TakeOwnerProcessMask(1001), 8u);
    EXPECT_EQ(Manager().TakeOwnerProcessMask(1001), 0u) << "taken once";

    BCommand explicitId(100, BCommand::ClassSession);
    explicitId.SetParamU32(BCommand::ParamStreamId, 17);
    explicitId.SetParamU32(BCommand::ParamSenderProcessMask, 2);
    Manager().OutgoingRDCommand(explicitId);
    EXPECT_EQ(QueuedTypes(*stream), std::vector<uint8_t>{100});
    EXPECT_FALSE(explicitId.HasParam(BCommand::ParamStreamId)) << "routing parameters stay home";

    BCommand unknownId(101, BCommand::ClassSession);
    unknownId.SetParamU32(BCommand::ParamStreamId, 18);
    Manager().OutgoingRDCommand(unknownId);
    BCommand noStream = PartnerCommand(102, 9);
    Manager().OutgoingRDCommand(noStream);
    EXPECT_EQ(QueuedTypes(*stream), std::vector<uint8_t>{100});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "OutgoingRDCommand(): error"), 1) << "an unknown ID drops silently";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "error StreamID=0 KnownStream=9 CmdType=102"), 1);

    // The processes of the mask go: their streams are removed, the others' stay.
    sent.clear();
    Manager().UnregisterStreamsOfProcesses(2);
    EXPECT_TRUE(Sent(CStreamManager::kTypeStreamRemoval).empty());
    Manager().UnregisterStreamsOfProcesses(4);
    ASSERT_EQ(Sent(CStreamManager::kTypeStreamRemoval).size(), 1u);
    EXPECT_EQ(Sent(CStreamManager::kTypeStreamRemoval)[0].GetParamU32(3).value, 17u);
}

TEST_F(CStreamManagerTest, APrivateStreamGoesToTheFirstPresenterWhenNoTargetIsNamed)
{
    Join();
    for (const ParticipantIdentifier& presenter : {ParticipantIdentifier(91, 9), ParticipantIdentifier(92, 9)}) {
        BCommand added = Meeting(CStreamManager::kTypeParticipantAdded, presenter);
        rdhelper::CParticipant participant(presenter);
        participant.SetRoles(rdhelper::CParticipant::RolePresenter);
        participant.AddToCommand(added);
        Deliver(added);
    }
    sent.clear();
    BCommand first = PartnerCommand(100, BCommand::StreamSelectorPrivate);
    BCommand second = PartnerCommand(101, BCommand::StreamSelectorPrivate);
    Manager().OutgoingRDCommand(first);
    Manager().OutgoingRDCommand(second);
    const auto requests = Sent(CStreamManager::kTypeStreamRegistration);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(requests[0].GetParam(2)), ParticipantIdentifier(91, 9));
    EXPECT_EQ(requests[0].GetParamU8(103).value, 0) << "sequences free";
    EXPECT_EQ(requests[0].GetParamU8(104).value, 1);

    MirrorRegistrations(50);
    EXPECT_FALSE(last.HasParam(BCommand::ParamAnsweredRequest));
    EXPECT_FALSE(last.HasParam(108)) << "no known stream is bound";
    const auto stream = Manager().FindOwnStream(50);
    ASSERT_TRUE(stream);
    EXPECT_EQ(QueuedTypes(*stream), (std::vector<uint8_t>{100, 101}));
    BCommand third = PartnerCommand(102, BCommand::StreamSelectorPrivate);
    Manager().OutgoingRDCommand(third);
    EXPECT_EQ(QueuedTypes(*stream), (std::vector<uint8_t>{100, 101, 102}));

    // Once removed, the private stream is not asked for again.
    BCommand removal = Meeting(CStreamManager::kTypeStreamRemoval, kOther);
    removal.SetParamU32(3, 50);
    Deliver(removal);
    sent.clear();
    BCommand fourth = PartnerCommand(103, BCommand::StreamSelectorPrivate);
    Manager().OutgoingRDCommand(fourth);
    EXPECT_TRUE(Sent(CStreamManager::kTypeStreamRegistration).empty());
    EXPECT_FALSE(Manager().FindOwnStream(50));
}

TEST_F(CStreamManagerTest, ARefusedRegistrationIsAskedForAgainByTheNextCommand)
{
    Join();
    sent.clear();
    BCommand screen = PartnerCommand(100, 3);
    BCommand toOther = PartnerCommand(101, BCommand::StreamSelectorPrivate);
    toOther.SetParamBuffer(BCommand::ParamTargetParticipant, kOther.ToBuffer());
    Manager().OutgoingRDCommand(screen);
    Manager().OutgoingRDCommand(toOther);
    const auto refused = Sent(CStreamManager::kTypeStreamRegistration);
    ASSERT_EQ(refused.size(), 2u);
    for (const BCommand& request : refused) {
        BCommand refusal = Meeting(CStreamManager::kTypeStreamRegistration, kOwn);
        refusal.SetParamU32(CStreamManager::kParamError, 5);
        refusal.SetParamU32(BCommand::ParamAnsweredRequest, request.GetParamU32(BCommand::ParamRequestId).value);
        EXPECT_FALSE(Deliver(refusal));
    }
    EXPECT_EQ(Manager().GetKnownStream(3).PendingRequest, 0u);
    EXPECT_TRUE(Manager().GetKnownStream(3).Waiting.empty()) << "the refused commands go with their request";
    // A late announcement of a refused request makes no stream.
    EXPECT_FALSE(Deliver(Announcement(kOwn, 60, BCommand::StreamType_Screen,
                                      refused[0].GetParamU32(BCommand::ParamRequestId).value)));
    EXPECT_FALSE(Manager().FindOwnStream(60));

    sent.clear();
    BCommand screenAgain = PartnerCommand(102, 3);
    BCommand toOtherAgain = PartnerCommand(103, BCommand::StreamSelectorPrivate);
    toOtherAgain.SetParamBuffer(BCommand::ParamTargetParticipant, kOther.ToBuffer());
    Manager().OutgoingRDCommand(screenAgain);
    Manager().OutgoingRDCommand(toOtherAgain);
    ASSERT_EQ(Sent(CStreamManager::kTypeStreamRegistration).size(), 2u);
    MirrorRegistrations(40);
    ASSERT_TRUE(Manager().FindOwnStream(40));
    ASSERT_TRUE(Manager().FindOwnStream(41));
    EXPECT_EQ(QueuedTypes(*Manager().FindOwnStream(40)), std::vector<uint8_t>{102});
    EXPECT_EQ(QueuedTypes(*Manager().FindOwnStream(41)), std::vector<uint8_t>{103});
}

TEST_F(CStreamManagerTest, CommandsWaitingForARegistrationKeepTheNewestWithinTheBounds)
{
    Join();
    const struct {
        uint32_t commands;
        uint32_t bytes;
        std::size_t kept;
    } cases[] = {
        {CStreamManager::kMaxWaitingCommands + 1, 0, CStreamManager::kMaxWaitingCommands},
        {5, 1000000, 4},
        {1, 5u << 20, 1},
    };
    uint32_t selector = 3;
    for (const auto& c : cases) {
        const std::vector<uint8_t> payload(c.bytes, 0x5A);
        for (uint32_t i = 0; i < c.commands; ++i) {
            BCommand command = PartnerCommand(100, selector);
            command.SetParamU32(2, i);
            command.SetParam(3, payload.data(), int32_t(payload.size()));
            Manager().OutgoingRDCommand(command);
        }
        const auto waiting = Manager().GetKnownStream(selector).Waiting;
        ASSERT_EQ(waiting.size(), c.kept) << c.commands << " commands of " << c.bytes << " bytes";
        EXPECT_EQ(waiting.front()->GetParamU32(2).value, c.commands - c.kept) << "the oldest go";
        EXPECT_EQ(waiting.back()->GetParamU32(2).value, c.commands - 1);
        ++selector;
    }
}

TEST_F(CStreamManagerTest, StreamsOfOtherParticipantsAreBoundedPerSourceAndInAll)
{
    rdtest::LogCapture log;
    Join();
    const auto source = [](uint32_t n) { return ParticipantIdentifier(100 + n, 9); };
    uint32_t id = 1;
    for (uint32_t n = 0; n < CStreamManager::kMaxIncomingStreams / CStreamManager::kMaxIncomingStreamsPerSource; ++n)
        for (std::size_t i = 0; i < CStreamManager::kMaxIncomingStreamsPerSource; ++i)
            ASSERT_TRUE(Deliver(Announcement(source(n), id++, BCommand::StreamType_Misc)));
    EXPECT_FALSE(Deliver(Announcement(source(0), id, BCommand::StreamType_Misc))) << "past the source's bound";
    EXPECT_FALSE(Deliver(Announcement(source(99), id, BCommand::StreamType_Misc))) << "past the bound of all";
    EXPECT_FALSE(Manager().FindIncomingStream(id));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "StreamRegistered(): too many streams"), 2);
    EXPECT_FALSE(Participants().IsStreamRegistered(id));

    // A removal makes room again.
    BCommand removal = Meeting(CStreamManager::kTypeStreamRemoval, source(0));
    removal.SetParamU32(3, 1);
    Deliver(removal);
    EXPECT_TRUE(Deliver(Announcement(source(99), id, BCommand::StreamType_Misc)));
    EXPECT_TRUE(Manager().FindIncomingStream(id));
}

TEST_F(CStreamManagerTest, PrivateStreamsGoToABoundedNumberOfTargets)
{
    Join();
    sent.clear();
    for (uint32_t n = 0; n <= CStreamManager::kMaxPrivateStreams; ++n) {
        BCommand command = PartnerCommand(100, BCommand::StreamSelectorPrivate);
        command.SetParamBuffer(BCommand::ParamTargetParticipant, ParticipantIdentifier(200 + n, 9).ToBuffer());
        Manager().OutgoingRDCommand(command);
    }
    EXPECT_EQ(Sent(CStreamManager::kTypeStreamRegistration).size(), CStreamManager::kMaxPrivateStreams);
}

TEST_F(CStreamManagerTest, TheJoinAddsTheOwnParticipantAndItsMirrorRegistersChatOnce)
{
    session->MeetingBlock.AccessControl = std::make_shared<MeetingAccessControl>(MeetingAccessControl::MeetingHostAndJoin);
    Manager().JoinMeeting(Host(), session->MeetingBlock.AccessControl.get(), nullptr, 0, true);
    EXPECT_EQ(Participants().GetInitState(), 1);
    EXPECT_TRUE(Participants().FindParticipant(kOwn));
    const auto joins = Sent(CStreamManager::kTypeParticipantAdded);
    ASSERT_EQ(joins.size(), 1u);
    const BCommand access = BCommand::FromBuffer(joins[0].GetParam(103));
    EXPECT_EQ(access.GetType(), 16);
    EXPECT_EQ(access.GetParamU8(102).value, 1);
    EXPECT_EQ(access.GetParamU8(107).value, 0);
    EXPECT_EQ(joins[0].GetParamU32(4).length, 4u);
    EXPECT_TRUE(Sent(CStreamManager::kTypeStreamRegistration).empty()) << "only once the router mirrors it";

    for (int mirror = 0; mirror < 2; ++mirror)
        EXPECT_TRUE(Deliver(joins[0]));
    const auto chat = Sent(CStreamManager::kTypeStreamRegistration);
    ASSERT_EQ(chat.size(), 1u) << "the first registration is still pending";
    EXPECT_EQ(chat[0].GetParamU32(100).value, uint32_t(BCommand::StreamType_Chat));
    EXPECT_EQ(chat[0].GetParamU8(103).value, 1);
}

TEST_F(CStreamManagerTest, SharedLimitsGoToEveryOtherParticipantWhoJoins)
{
    Join();
    Manager().SetStreamLimits(L"4:30000", false, true);
    Manager().SetStreamLimits(L"4:1", false, false);
    EXPECT_EQ(Manager().GetStreamLimits(), L"4:30000") << "kept unless replaced";
    sent.clear();
    BCommand added = Meeting(CStreamManager::kTypeParticipantAdded, kOther);
    rdhelper::CParticipant(kOther).AddToCommand(added);
    EXPECT_TRUE(Deliver(added));
    const auto limits = Sent(CStreamManager::kTypeStreamLimits);
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(limits[0].GetParam(2)), kOther);
    EXPECT_EQ(limits[0].GetParamString(100).value, L"4:30000");

    // A received text replaces the limits; an empty one does not.
    for (const std::wstring text : {L"64:5000", L""}) {
        BCommand received = Meeting(CStreamManager::kTypeStreamLimits, kOther);
        received.SetParamString(100, text);
        EXPECT_FALSE(Deliver(received));
    }
    EXPECT_EQ(Manager().GetStreamLimits(), L"64:5000");
}

TEST_F(CStreamManagerTest, PacketsBeforeTheAnnouncementBecomeTheStreamsCacheAndReplayOnSubscription)
{
    auto* const recorder = new PostRecordingManager(*session);
    session->StreamManagerMember.reset(recorder);
    recorder->Initialize();
    Join();
    Manager().AnticipatePacket(12, StreamPacket(12, 2, 0));
    Manager().AnticipatePacket(12, StreamPacket(12, 1, 1));
    Manager().AnticipatePacket(13, StreamPacket(13, 1, 0));
    EXPECT_EQ(Manager().AnticipatedStreamCount(), 2u);
    Deliver(Announcement(kOther, 12, BCommand::StreamType_Misc));
    Deliver(Announcement(kOther, 13, BCommand::StreamType_Misc));
    EXPECT_EQ(Manager().AnticipatedStreamCount(), 0u);
    ASSERT_EQ(Manager().FindIncomingStream(12)->Cache->Count(), 2u);

    for (const uint32_t id : {12u, 13u}) {
        BCommand subscription = Meeting(CStreamManager::kTypeSubscription, kOther);
        subscription.SetParamU32(3, id);
        subscription.SetParamBool(100, true);
        subscription.SetParamBuffer(2, kOwn.ToBuffer());
        Deliver(subscription);
        EXPECT_TRUE(Manager().FindIncomingStream(id)->Subscribed);
    }
    const auto replayed = recorder->Posted();
    ASSERT_EQ(replayed.size(), 1u) << "stream 13 has no start packet and waits";
    EXPECT_EQ(rdnetwork::CPacketCache::PacketNumber(replayed[0].first), 1u);
    EXPECT_FALSE(replayed[0].second);
    // The replayed packet is processed on the strand; then the caches can be read.
    rdtest::SettleStrand(Manager().GetStrand());
    EXPECT_NE(Manager().FindIncomingStream(12)->Cache->FirstPacketNumber(), 1u);
    EXPECT_EQ(Manager().FindIncomingStream(13)->Cache->Count(), 1u);
}

TEST_F(CStreamManagerTest, PacketsOfUnregisteredStreamsAreBoundedByStreamsAndBytes)
{
    for (uint32_t id = 1; id <= CStreamManager::kMaxAnticipatedStreams + 1; ++id)
        Manager().AnticipatePacket(id, StreamPacket(id, 1, 1));
    EXPECT_EQ(Manager().AnticipatedStreamCount(), CStreamManager::kMaxAnticipatedStreams);
    Join();
    Deliver(Announcement(kOther, 1, BCommand::StreamType_Misc));
    Deliver(Announcement(kOther, 2, BCommand::StreamType_Misc));
    EXPECT_EQ(Manager().FindIncomingStream(1)->Cache->Count(), 0u) << "the oldest stream ID was forgotten";
    EXPECT_EQ(Manager().FindIncomingStream(2)->Cache->Count(), 1u);

    std::vector<uint8_t> big(32768, 0);
    big[0] = 12;
    const uint32_t packets = CStreamManager::kMaxAnticipatedBytes / 32768;
    for (uint32_t id = 100; id < 103; ++id)
        for (uint32_t number = 1; number <= packets / 2; ++number) {
            big[4] = uint8_t(number);
            big[5] = uint8_t(number >> 8);
            big[8] = uint8_t(id);
            Manager().AnticipatePacket(id, rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, big.data(), uint32_t(big.size())));
        }
    Deliver(Announcement(kOther, 100, BCommand::StreamType_Misc));
    Deliver(Announcement(kOther, 102, BCommand::StreamType_Misc));
    EXPECT_EQ(Manager().FindIncomingStream(100)->Cache->Count(), 0u) << "given way to newer streams";
    EXPECT_EQ(Manager().FindIncomingStream(102)->Cache->Count(), packets / 2);
}

TEST_F(CStreamManagerTest, TheRoutersCongestionSignal)
{
    rdtest::LogCapture log;
    const auto signal = [](uint8_t type, uint32_t value, bool trailing) {
        BCommand command(type);
        command.SetParamU32(100, value);
        auto bytes = command.Serialize();
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        if (trailing)
            data.push_back(0);
        return rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, data.data(), uint32_t(data.size()));
    };
    const struct {
        rdhelper::CCommand packet;
        bool congested;
    } steps[] = {
        {signal(1, 1, false), true},  {signal(1, 1, true), true}, {signal(1, 0, true), true},
        {signal(1, 2, false), false}, {signal(2, 1, false), false}, {rdhelper::CCommand(62), false},
    };
    for (const auto& step : steps) {
        session->CCommandReceiverMember->ReceiveCCommand(step.packet);
        EXPECT_EQ(Manager().IsCongested(), step.congested);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ReceivedCmdCongestionControl(): unexpected CommandType=2"), 1);
}

// The partner's notices of its carrier's backlog hold back and free the congestion-controlled
// streams as the router's signal does; they change that flag and nothing else, and only a change
// is logged.
TEST_F(CStreamManagerTest, APartnersCongestionNoticesChangeOnlyTheCongestionState)
{
    rdtest::LogCapture log;
    Join();
    sent.clear();
    const auto notice = [](uint32_t state) {
        return rdasiolib::CongestionControl::MakeNotice(state, state == 1 ? 60001 : 19999, 77);
    };
    const std::pair<uint32_t, bool> steps[] = {{1, true}, {1, true}, {2, false}, {2, false}, {1, true}, {2, false}};
    for (const auto& [state, congested] : steps) {
        EXPECT_TRUE(session->CCommandReceiverMember->ReceiveCCommand(notice(state)));
        EXPECT_EQ(Manager().IsCongested(), congested) << state;
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(control->reasons.empty());
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "ReceivedCmdCongestionControl(): Congestion=1 OutstandingBytes=60001 ClientID=77"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "ReceivedCmdCongestionControl(): Congestion=0 OutstandingBytes=19999 ClientID=77"), 2);
}

// The router's notice for this client goes to the session's GUI process under the session's ID;
// its end-of-session note is only logged, as the transport ends the session.
TEST_F(CStreamManagerTest, TheRoutersNoticeReachesTheGuiAndItsEndOfSessionIsOnlyLogged)
{
    constexpr int32_t kOSSession = 1001;
    const auto processes = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    rdnetwork::InterProcessNetworkInstance.Set(processes);
    session->OSSessionID = kOSSession;
    rdtest::LogCapture log;
    Join();

    BCommand notice = Meeting(CStreamManager::kTypeClientNotice, kOther);
    notice.SetParamU32(1, 11);
    notice.SetParamU32(2, 22);
    notice.SetParamU32(3, 33);
    EXPECT_FALSE(Deliver(notice));
    BCommand end = Meeting(CStreamManager::kTypeEndOfSession, kOther);
    end.SetParamU32(CStreamManager::kParamEndReason, 7);
    EXPECT_FALSE(Deliver(end));
    const auto sent = processes->SentCommands();
    rdnetwork::InterProcessNetworkInstance.Reset();

    ASSERT_EQ(sent.size(), 1u);
    const BCommand& forwarded = sent[0].command;
    EXPECT_EQ(forwarded.GetType(), CStreamManager::kTypeClientNoticeForProcesses);
    EXPECT_EQ(forwarded.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
    EXPECT_EQ(sent[0].processTypeMask, 2u);
    EXPECT_EQ(sent[0].session, kOSSession);
    EXPECT_EQ(forwarded.GetParamU32(1).value, 11u);
    EXPECT_EQ(forwarded.GetParamU32(2).value, 22u);
    EXPECT_EQ(forwarded.GetParamU32(3).value, 33u);
    EXPECT_EQ(forwarded.GetParamU32(BCommand::ParamSessionId).value, session->RDSessionID);
    EXPECT_TRUE(control->reasons.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CStreamManager[4711]::ReceivedEndSession(): reason=7"), 1);
}

// The note can come on any session, as often as the sender likes: a few lines, not one each.
TEST_F(CStreamManagerTest, RepeatedEndOfSessionNotesLogAFewLines)
{
    rdtest::LogCapture log;
    BCommand end = Meeting(CStreamManager::kTypeEndOfSession, kOther);
    end.SetParamU32(CStreamManager::kParamEndReason, 7);
    for (int i = 0; i < 3000; ++i)
        Deliver(end);
    const int logged = rdtest::CountContaining(log.Lines(), "CStreamManager[4711]::ReceivedEndSession(): reason=7");
    EXPECT_GE(logged, 1);
    EXPECT_LE(logged, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_TRUE(control->reasons.empty());
}

TEST_F(CStreamManagerTest, APresenterChangeRemovesOnlyTheOwnScreenStreams)
{
    Join();
    const uint32_t types[] = {BCommand::StreamType_Screen, BCommand::StreamType_Misc, BCommand::StreamType_ScreenVideo,
                              BCommand::StreamType_Video};
    for (uint32_t i = 0; i < 4; ++i) {
        Manager().RememberOwnRegistration(50 + i);
        ASSERT_TRUE(Deliver(Announcement(kOwn, 40 + i, types[i], 50 + i)));
    }
    ASSERT_TRUE(Deliver(Announcement(kOther, 49, BCommand::StreamType_Screen)));
    sent.clear();

    Manager().UnregisterScreenStreams();
    std::vector<uint32_t> removed;
    for (const BCommand& removal : Sent(CStreamManager::kTypeStreamRemoval))
        removed.push_back(removal.GetParamU32(CStreamManager::kParamStreamId).value);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<uint32_t>{40, 42}));
    EXPECT_EQ(sent.size(), removed.size());
}

// Nothing subscribes the viewer of a remote-control session to its partner's screen: the screen's
// owner does, when the stream is announced and for a partner that joins after it; a meeting's
// viewers subscribe themselves.
TEST_F(CStreamManagerTest, TheOwnerOfARemoteControlScreenSubscribesItsPartner)
{
    const auto subscribed = [this] {
        std::vector<std::pair<uint32_t, ParticipantIdentifier>> of;
        for (const BCommand& command : Sent(CStreamManager::kTypeSubscription)) {
            EXPECT_TRUE(command.GetParamBool(CStreamManager::kParamSubscribed).value);
            of.emplace_back(command.GetParamU32(CStreamManager::kParamStreamId).value,
                            ParticipantIdentifier::FromBuffer(command.GetParam(CStreamManager::kParamTarget)));
        }
        return of;
    };
    const auto partnerJoins = [this] {
        BCommand added = Meeting(CStreamManager::kTypeParticipantAdded, kOther);
        rdhelper::CParticipant(kOther).AddToCommand(added);
        EXPECT_TRUE(Deliver(added));
    };
    for (const uint32_t mode : {1u, 9u}) {
        SCOPED_TRACE(mode);
        rdnetwork::RDSessionInformationManager own;
        session = own.CreateSession(0);
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        session->ConnectionMode = mode;
        session->IsMeeting = mode == 9;
        session->MeetingCommandSenderMember->AfterSignal.connect([this](BCommand& command) { sent.push_back(command); });
        session->MeetingCommandReceiverMember->AfterSignal.connect([this](BCommand&) { reachedHandler = true; });
        Join();
        partnerJoins();
        sent.clear();
        const uint32_t types[] = {BCommand::StreamType_Screen, BCommand::StreamType_Misc};
        for (uint32_t i = 0; i < 2; ++i) {
            Manager().RememberOwnRegistration(50 + i);
            ASSERT_TRUE(Deliver(Announcement(kOwn, 40 + i, types[i], 50 + i)));
        }
        const std::vector<std::pair<uint32_t, ParticipantIdentifier>> none;
        const std::vector<std::pair<uint32_t, ParticipantIdentifier>> atAnnouncement{{40, kOther}};
        EXPECT_EQ(subscribed(), mode == 1 ? atAnnouncement : none);

        // The partner leaves and comes back: its join subscribes it again.
        BCommand removed = Meeting(CStreamManager::kTypeParticipantRemoved, kOther);
        Deliver(removed);
        sent.clear();
        partnerJoins();
        EXPECT_EQ(subscribed(), mode == 1 ? atAnnouncement : none);
        sent.clear();
    }
}

// The router's notice that another participant subscribed this side can overtake the stream's
// announcement: it waits for it and then subscribes this side as if it had come after.
TEST_F(CStreamManagerTest, ASubscriptionOfThisSideThatOvertakesTheAnnouncementWaitsForIt)
{
    Join();
    BCommand subscription = Meeting(CStreamManager::kTypeSubscription, kOther);
    subscription.SetParamU32(3, 12);
    subscription.SetParamBool(100, true);
    subscription.SetParamBuffer(2, kOwn.ToBuffer());
    EXPECT_FALSE(Deliver(subscription)) << "nothing to subscribe to yet";
    EXPECT_TRUE(Deliver(Announcement(kOther, 12, BCommand::StreamType_Screen)));
    const auto stream = Manager().FindIncomingStream(12);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->Subscribed);
    rdclientbase::CParticipantManagerBase::IdentifierSet subscribers;
    Participants().GetStreamSubscribers(12, subscribers);
    EXPECT_EQ(subscribers.count(kOwn), 1u);

    // Only once: a second announcement of another stream finds nothing waiting.
    EXPECT_TRUE(Deliver(Announcement(kOther, 13, BCommand::StreamType_Screen)));
    EXPECT_FALSE(Manager().FindIncomingStream(13)->Subscribed);
}

} // namespace
} // namespace cstreammanagertest
