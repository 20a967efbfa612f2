// The stream layer under a hostile router or partner: what they can make a session hold (streams,
// packet caches, waiting commands, owner masks, partial commands, log lines) must stay bounded,
// however often and in whatever order they send. Memory is measured with the allocator's own count.
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "crypto/CAESEncryption.h"
#include "network/CDataStreamIn.h"
#include "network/CDataStreamOut.h"
#include "network/CPacketCache.h"
#include "network/LegacyDataAccumulator.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "network/StreamManagerAsio.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STREAM_HOSTILE_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STREAM_HOSTILE_SANITIZER_HEAP 1
#endif
#ifdef STREAM_HOSTILE_SANITIZER_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's sanitizer runtimes have the call but GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

namespace streamhostiletest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CStreamManager;
using Bytes = std::vector<uint8_t>;

const ParticipantIdentifier kOwn(70, 7);
const ParticipantIdentifier kPartner(80, 8);

// Bytes the heap holds now.
std::size_t HeapBytes()
{
#ifdef STREAM_HOSTILE_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

const Bytes& KeyMaterial()
{
    static const Bytes material = [] {
        Bytes bytes(rdhelper::CAESEncryption::KeyMaterialSize);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 29 + 5);
        return bytes;
    }();
    return material;
}

// A data-stream packet as the partner seals it: AES-256-OFB from the IV its position makes.
CCommand PartnerPacket(uint32_t streamId, uint32_t packetId, uint16_t flags, Bytes plain)
{
    const Bytes& material = KeyMaterial();
    uint8_t iv[16];
    rdhelper::WriteLittleEndian<uint32_t>(iv, packetId);
    rdhelper::WriteLittleEndian<uint32_t>(iv + 4, streamId);
    std::copy(material.begin() + 40, material.end(), iv + 8);
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption ofb(material.data(), 32, iv);
    ofb.ProcessData(plain.data(), plain.data(), plain.size());
    Bytes data(12);
    rdhelper::WriteLittleEndian<uint16_t>(data.data(), 12);
    rdhelper::WriteLittleEndian<uint16_t>(data.data() + 2, flags);
    rdhelper::WriteLittleEndian<uint32_t>(data.data() + 4, packetId);
    rdhelper::WriteLittleEndian<uint32_t>(data.data() + 8, streamId);
    data.insert(data.end(), plain.begin(), plain.end());
    return CCommand(rdhelper::CMD_DATA_STREAM, data.data(), uint32_t(data.size()));
}

// `plain` deflated as a partner's stream buffer does it, ending on a sync-flush point.
Bytes Deflated(const Bytes& plain)
{
    rdhelper::CStreamData deflater(rdhelper::CStreamData::ModeDeflate, 2);
    EXPECT_TRUE(deflater.Append(plain.data(), uint32_t(plain.size()), true));
    Bytes out(deflater.GetLength());
    EXPECT_TRUE(deflater.Read(out.data(), uint32_t(out.size())));
    return out;
}

BCommand Meeting(uint8_t type, const ParticipantIdentifier& source, uint32_t error = 0)
{
    BCommand command(type, BCommand::ClassMeeting);
    command.SetParamBuffer(CStreamManager::kParamSource, source.ToBuffer());
    command.SetParamU32(CStreamManager::kParamError, error);
    return command;
}

BCommand Announcement(const ParticipantIdentifier& source, uint32_t streamId, uint32_t level, uint32_t answers = 0)
{
    BCommand command = Meeting(CStreamManager::kTypeStreamRegistration, source);
    command.SetParamU32(CStreamManager::kParamStreamId, streamId);
    command.SetParamU32(CStreamManager::kParamStreamType, BCommand::StreamType_Misc);
    command.SetParamU32(CStreamManager::kParamCompressionLevel, level);
    if (answers)
        command.SetParamU32(BCommand::ParamAnsweredRequest, answers);
    return command;
}

// Notes the reasons the session is ended with, instead of ending it.
class EndRecordingControl : public rdnetwork::SessionControlLinux {
public:
    using SessionControlLinux::SessionControlLinux;
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

// A partner's stream bytes that open a command whose one parameter announces `paramBytes` + 1
// bytes and carries `paramBytes`, deflated: a few kilobytes that the parser holds as megabytes.
Bytes DeflatedPartialCommand(uint32_t paramBytes)
{
    Bytes partial(7 + paramBytes, 0);
    partial[0] = 40;
    partial[1] = 1;
    partial[2] = 1;
    rdhelper::WriteLittleEndian<uint32_t>(partial.data() + 3, paramBytes + 1);
    return Deflated(partial);
}

// Takes packets in the test's thread and only counts what it delivers.
class HostileTestManager : public CStreamManager {
public:
    using CStreamManager::CStreamManager;
    uint32_t GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) override { return 0; }
    void PostIncomingStreamCommand(const CCommand& packet, bool fromCache) override
    {
        IncomingStreamCommand(packet, fromCache);
    }
    void SendCommand(CCommand&) override {}
    void SendData() override {}
    bool UsesFirstCarrier() override { return true; }
    void ReceiveBCommand(BCommand&) override { ++delivered; }

    std::size_t delivered = 0;
};

// A keyed manager of its own on a session record, fed as the router and the partner feed it.
class StreamHostile : public ::testing::Test {
protected:
    StreamHostile()
    {
        session->RemoteSessionID = 4713;
        manager = std::make_unique<HostileTestManager>(*session);
        const Bytes& key = KeyMaterial();
        manager->JoinMeeting(rdhelper::CParticipant(kOwn), nullptr, key.data(), uint32_t(key.size()), false);
        control = new EndRecordingControl(*session);
        session->SessionControlMember.reset(control);
    }

    // What the parsers of the given incoming streams hold of their partial commands.
    uint64_t PartialBytesOf(uint32_t firstId, uint32_t lastId) const
    {
        uint64_t bytes = 0;
        for (uint32_t id = firstId; id <= lastId; ++id)
            if (const auto stream = manager->FindIncomingStream(id))
                bytes += stream->Parser->PartialCommandBytes();
        return bytes;
    }

    void Subscribe(uint32_t streamId)
    {
        BCommand subscription = Meeting(CStreamManager::kTypeSubscription, kPartner);
        subscription.SetParamU32(CStreamManager::kParamStreamId, streamId);
        subscription.SetParamBool(CStreamManager::kParamSubscribed, true);
        subscription.SetParamBuffer(CStreamManager::kParamTarget, kOwn.ToBuffer());
        manager->Received_MeetingCommand(subscription);
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::unique_ptr<HostileTestManager> manager;
    EndRecordingControl* control = nullptr;
};

// The session's own manager, whose meeting commands go out through the session's sender.
class StreamHostileSession : public ::testing::Test {
protected:
    StreamHostileSession()
    {
        session->RemoteSessionID = 4714;
        session->ConnectionMode = 9;
        session->MeetingCommandSenderMember->AfterSignal.connect([this](BCommand& command) {
            if (command.GetType() == CStreamManager::kTypeStreamRegistration)
                registrations.push_back(command);
        });
        Manager().JoinMeeting(rdhelper::CParticipant(kOwn), nullptr, nullptr, 0, false);
        registrations.clear();
    }

    rdnetwork::StreamManagerAsio& Manager() { return *session->StreamManagerMember; }

    // The router refuses a registration request with an error.
    void Refuse(const BCommand& request)
    {
        BCommand refusal = Meeting(CStreamManager::kTypeStreamRegistration, kOwn, 5);
        refusal.SetParamU32(BCommand::ParamAnsweredRequest, request.GetParamU32(BCommand::ParamRequestId).value);
        Manager().Received_MeetingCommand(refusal);
    }

    static BCommand LocalCommand(uint32_t selector, uint32_t size)
    {
        BCommand command(40, BCommand::ClassSession);
        command.SetParamU32(BCommand::ParamStreamSelector, selector);
        const Bytes bytes(size, 0x5A);
        command.SetParam(1, bytes.data(), int32_t(bytes.size()));
        return command;
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::vector<BCommand> registrations;
};

// Every stream ID the router announces for a partner makes a record with a 32 KiB buffer (and an
// inflater on a compressed stream), and nothing limits how many.
TEST_F(StreamHostile, IncomingStreamsOfOneParticipantAreBounded)
{
    constexpr uint32_t kAnnounced = 4096;
    constexpr uint32_t kSoundBound = 256;
    const std::size_t before = HeapBytes();
    for (uint32_t id = 1; id <= kAnnounced; ++id) {
        BCommand announcement = Announcement(kPartner, id, 1);
        manager->Received_MeetingCommand(announcement);
    }
    const std::size_t held = HeapBytes() - before;
    uint32_t streams = 0;
    for (uint32_t id = 1; id <= kAnnounced; ++id)
        streams += manager->FindIncomingStream(id) != nullptr;
    EXPECT_LE(streams, kSoundBound) << "heap grew by " << held << " bytes, " << held / kAnnounced
                                    << " per announcement";
}

// An announcement of an own stream that answers no registration this session sent still makes a
// deflating stream and puts it into the send set.
TEST_F(StreamHostile, OwnStreamComesOnlyFromAnAnswerToOwnRequest)
{
    constexpr uint32_t kAnnounced = 200;
    const std::size_t before = HeapBytes();
    for (uint32_t id = 1; id <= kAnnounced; ++id) {
        BCommand announcement = Announcement(kOwn, id, 2, 900000 + id);
        manager->Received_MeetingCommand(announcement);
    }
    const std::size_t held = HeapBytes() - before;
    uint32_t streams = 0;
    for (uint32_t id = 1; id <= kAnnounced; ++id)
        streams += manager->FindOwnStream(id) != nullptr;
    EXPECT_EQ(streams, 0u) << "heap grew by " << held << " bytes, " << held / kAnnounced << " per announcement";
    EXPECT_FALSE(manager->HasStreamsToSend());
}

// Each stream's cache stops at 16 MiB, but a partner with several registered streams that are not
// subscribed (or with a gap on each) makes the manager hold that much per stream.
TEST_F(StreamHostile, PacketCachesOfAllStreamsShareOneBound)
{
    constexpr uint32_t kStreams = 4;
    constexpr uint32_t kPacketsPerStream = rdnetwork::CPacketCache::kMaxBytes / 32000 + 16;
    const Bytes filler(32000 - 12, 0xA5);
    for (uint32_t id = 1; id <= kStreams; ++id) {
        BCommand announcement = Announcement(kPartner, id, 1);
        manager->Received_MeetingCommand(announcement);
        for (uint32_t packet = 1; packet <= kPacketsPerStream; ++packet)
            manager->IncomingStreamCommand(PartnerPacket(id, packet, 0, filler), false);
    }
    uint64_t cached = 0;
    for (uint32_t id = 1; id <= kStreams; ++id)
        if (const auto stream = manager->FindIncomingStream(id))
            cached += stream->Cache->TotalBytes();
    EXPECT_LE(cached, 2ull * rdnetwork::CPacketCache::kMaxBytes);
}

// Deflate shrinks a run of zero bytes about a thousandfold, and every two zero bytes parse as a
// command: one small packet becomes a million commands handed on to the local processes.
TEST_F(StreamHostile, CompressedPacketYieldsNoMoreCommandsThanItHasBytes)
{
    constexpr uint32_t kStream = 7;
    BCommand announcement = Announcement(kPartner, kStream, 2);
    manager->Received_MeetingCommand(announcement);
    Subscribe(kStream);
    const Bytes bomb = Deflated(Bytes(2u << 20, 0));
    const CCommand packet = PartnerPacket(kStream, 1, CStreamManager::kPacketFlagRestart, bomb);
    manager->IncomingStreamCommand(packet, false);
    EXPECT_LE(manager->delivered, packet.GetLength()) << "from a packet of " << packet.GetLength() << " bytes";
}

// Each incoming stream's parser may hold a partial command of tens of MiB, and a partner fills it
// with a few deflated kilobytes per stream. All streams of the session share one bound; the packet
// that goes past it ends the session as the partner's violation, and nothing is taken afterwards.
TEST_F(StreamHostile, PartialCommandsOfAllStreamsShareOneBoundAndEndTheSessionPastIt)
{
    constexpr uint32_t kStreams = 8;
    constexpr uint64_t kBound = uint64_t{64} << 20;
    constexpr uint32_t kParamBytes = 16u << 20;
    const Bytes deflated = DeflatedPartialCommand(kParamBytes);
    rdtest::LogCapture log;
    const std::size_t before = HeapBytes();
    uint64_t mostHeld = 0;
    for (uint32_t id = 1; id <= kStreams; ++id) {
        BCommand announcement = Announcement(kPartner, id, 2);
        manager->Received_MeetingCommand(announcement);
        Subscribe(id);
        manager->IncomingStreamCommand(PartnerPacket(id, 1, CStreamManager::kPacketFlagRestart, deflated), false);
        mostHeld = std::max(mostHeld, PartialBytesOf(1, kStreams));
    }
    const std::size_t held = HeapBytes() - before;
    EXPECT_LE(mostHeld, kBound) << "from " << kStreams * deflated.size() << " bytes of data";
    EXPECT_LE(held, std::size_t{kBound + (8u << 20)});
    EXPECT_EQ(control->reasons, std::vector<uint32_t>{rdnetwork::SessionControl::kReasonReceiver});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ending the session"), 1);

    // A complete command on a fresh stream is no longer taken.
    BCommand announcement = Announcement(kPartner, kStreams + 1, 1);
    manager->Received_MeetingCommand(announcement);
    Subscribe(kStreams + 1);
    const BCommand small(41, BCommand::ClassSession);
    const auto bytes = small.Serialize();
    manager->IncomingStreamCommand(PartnerPacket(kStreams + 1, 1, CStreamManager::kPacketFlagRestart,
                                                 Bytes(bytes.data.get(), bytes.data.get() + bytes.length)),
                                   false);
    EXPECT_EQ(manager->delivered, 0u);
}

// What a stream held goes back to the shared bound when the stream is removed or its parser is
// cleared by a new subscription, so that a long session does not end over partials long gone.
TEST_F(StreamHostile, RemovedAndResubscribedStreamsGiveTheirPartialCommandsBack)
{
    constexpr uint32_t kRounds = 6;
    const Bytes deflated = DeflatedPartialCommand(24u << 20);
    for (uint32_t id = 1; id <= kRounds; ++id) {
        BCommand announcement = Announcement(kPartner, id, 2);
        manager->Received_MeetingCommand(announcement);
        Subscribe(id);
        manager->IncomingStreamCommand(PartnerPacket(id, 1, CStreamManager::kPacketFlagRestart, deflated), false);
        if (id % 2 == 0) {
            BCommand removal = Meeting(CStreamManager::kTypeStreamRemoval, kPartner);
            removal.SetParamU32(CStreamManager::kParamStreamId, id);
            manager->Received_MeetingCommand(removal);
        } else {
            Subscribe(id);
        }
    }
    EXPECT_TRUE(control->reasons.empty());
    EXPECT_EQ(manager->PartialCommandBytes(), 0u);
}

// Announcements and removals come as often as the router likes; each one writes an Info line.
TEST_F(StreamHostile, RepeatedAnnouncementsAreLoggedThroughTheLimiter)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    constexpr uint32_t kRounds = 2000;
    for (uint32_t round = 0; round < kRounds; ++round) {
        BCommand announcement = Announcement(kPartner, 11, 1);
        manager->Received_MeetingCommand(announcement);
        BCommand removal = Meeting(CStreamManager::kTypeStreamRemoval, kPartner);
        removal.SetParamU32(CStreamManager::kParamStreamId, 11);
        manager->Received_MeetingCommand(removal);
    }
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "StreamRegistered(): streamID=11"), 100);
}

// The router refuses the registration of a known stream: the request stays pending for ever, so
// every command for that stream waits in its queue without limit and none is asked for again.
TEST_F(StreamHostileSession, KnownStreamQueueStaysBoundedAfterRefusal)
{
    constexpr uint32_t kScreenSelector = 3;
    constexpr uint32_t kCommands = 20000;
    BCommand first = LocalCommand(kScreenSelector, 16);
    Manager().OutgoingRDCommand(first);
    ASSERT_EQ(registrations.size(), 1u);
    Refuse(registrations.front());
    for (uint32_t i = 1; i < kCommands; ++i) {
        BCommand command = LocalCommand(kScreenSelector, 16);
        Manager().OutgoingRDCommand(command);
    }
    EXPECT_LE(Manager().GetKnownStream(kScreenSelector).Waiting.size(), 1024u)
        << registrations.size() << " registration requests sent";
}

// The same for the private stream to a participant: after one refusal its commands are held with
// no bound and never sent.
TEST_F(StreamHostileSession, PrivateStreamWaitingStaysBoundedAfterRefusal)
{
    constexpr uint32_t kCommands = 10000;
    constexpr uint32_t kCommandBytes = 1024;
    const auto privateCommand = [] {
        BCommand command = LocalCommand(BCommand::StreamSelectorPrivate, kCommandBytes);
        command.SetParamBuffer(BCommand::ParamTargetParticipant, kPartner.ToBuffer());
        return command;
    };
    BCommand first = privateCommand();
    Manager().OutgoingRDCommand(first);
    ASSERT_EQ(registrations.size(), 1u);
    Refuse(registrations.front());
    const std::size_t before = HeapBytes();
    for (uint32_t i = 1; i < kCommands; ++i) {
        BCommand command = privateCommand();
        Manager().OutgoingRDCommand(command);
    }
    const std::size_t held = HeapBytes() - before;
    EXPECT_LE(held, std::size_t{4} << 20) << registrations.size() << " registration requests sent";
}

// A registration that names owner processes leaves their mask until its announcement comes; the
// router need never send one.
TEST_F(StreamHostileSession, OwnerMasksOfUnansweredRegistrationsAreBounded)
{
    constexpr uint32_t kRegistrations = 100000;
    for (uint32_t request = 1; request <= kRegistrations; ++request) {
        BCommand registration(CStreamManager::kTypeStreamRegistration, BCommand::ClassMeeting);
        registration.SetParamU32(CStreamManager::kParamOwnerProcessMask, 4);
        registration.SetParamU32(BCommand::ParamRequestId, request);
        Manager().AfterMeetingCommandSent(registration);
    }
    uint32_t kept = 0;
    for (uint32_t request = 1; request <= kRegistrations; ++request)
        kept += Manager().TakeOwnerProcessMask(request) != 0;
    EXPECT_LE(kept, 1024u);
}

// Each send class of legacy data has its own parser, and each may hold a partial command of up to
// 64 MiB: a partner opening many compressed classes multiplies that.
TEST_F(StreamHostile, LegacyClassParsersShareOneBound)
{
    constexpr uint32_t kClasses = 8;
    constexpr uint32_t kParamBytes = 16u << 20;
    rdnetwork::LegacyDataAccumulator accumulator(*session);
    const Bytes greeting(rdnetwork::LegacyDataAccumulator::kGreetingSize, 1);
    accumulator.AddData(greeting.data(), uint32_t(greeting.size()), false, 0);
    // A command header and a parameter header announcing one byte more than follows.
    Bytes partial(7 + kParamBytes, 0);
    partial[0] = 40;
    partial[1] = 1;
    partial[2] = 1;
    rdhelper::WriteLittleEndian<uint32_t>(partial.data() + 3, kParamBytes + 1);
    const Bytes deflated = Deflated(partial);
    const std::size_t before = HeapBytes();
    for (uint32_t i = 0; i < kClasses; ++i) {
        const uint32_t sendClass = rdnetwork::LegacyDataAccumulator::kCompressedClassBit | (i << 4);
        accumulator.AddData(deflated.data(), uint32_t(deflated.size()), false, sendClass);
    }
    const std::size_t held = HeapBytes() - before;
    EXPECT_LE(held, std::size_t{64} << 20) << "from " << kClasses * deflated.size() << " bytes of data";
}

// Until the login of an incoming session succeeded nothing has proved its partner: the partial
// commands of its legacy data and its streams together are held to a small bound, and going past
// it ends the session as the partner's violation. After the login the large bounds hold again.
TEST_F(StreamHostile, BeforeTheLoginLegacyAndStreamPartialsShareOneSmallBound)
{
    struct Case {
        bool loginPending;
        uint32_t legacyBytes;
        uint32_t streamBytes;
        bool ends;
    };
    constexpr uint32_t kKiB = 1024;
    uint32_t streamId = 0;
    for (const Case& c : {Case{true, 600 * kKiB, 0, false}, Case{true, 600 * kKiB, 600 * kKiB, true},
                          Case{true, 2048 * kKiB, 0, true}, Case{true, 0, 2048 * kKiB, true},
                          Case{false, 2048 * kKiB, 2048 * kKiB, false}}) {
        std::shared_ptr<rdnetwork::RDSessionInformation> record = registry.CreateSession(0);
        auto* ends = new EndRecordingControl(*record);
        record->SessionControlMember.reset(ends);
        record->LoginPending = c.loginPending;
        auto streams = std::make_unique<HostileTestManager>(*record);
        const Bytes& key = KeyMaterial();
        streams->JoinMeeting(rdhelper::CParticipant(kOwn), nullptr, key.data(), uint32_t(key.size()), false);
        auto legacy = std::make_unique<rdnetwork::LegacyDataAccumulator>(*record);
        const Bytes greeting(rdnetwork::LegacyDataAccumulator::kGreetingSize, 1);
        legacy->AddData(greeting.data(), uint32_t(greeting.size()), false, 0);
        const std::string context = std::to_string(c.legacyBytes) + "/" + std::to_string(c.streamBytes);
        if (c.legacyBytes != 0) {
            const Bytes deflated = DeflatedPartialCommand(c.legacyBytes);
            legacy->AddData(deflated.data(), uint32_t(deflated.size()), false,
                            rdnetwork::LegacyDataAccumulator::kCompressedClassBit);
        }
        if (c.streamBytes != 0) {
            ++streamId;
            BCommand announcement = Announcement(kPartner, streamId, 2);
            streams->Received_MeetingCommand(announcement);
            BCommand subscription = Meeting(CStreamManager::kTypeSubscription, kPartner);
            subscription.SetParamU32(CStreamManager::kParamStreamId, streamId);
            subscription.SetParamBool(CStreamManager::kParamSubscribed, true);
            subscription.SetParamBuffer(CStreamManager::kParamTarget, kOwn.ToBuffer());
            streams->Received_MeetingCommand(subscription);
            streams->IncomingStreamCommand(
                PartnerPacket(streamId, 1, CStreamManager::kPacketFlagRestart, DeflatedPartialCommand(c.streamBytes)),
                false);
        }
        EXPECT_EQ(ends->reasons, c.ends ? std::vector<uint32_t>{rdnetwork::SessionControl::kReasonReceiver}
                                        : std::vector<uint32_t>{})
            << context;
        if (c.ends) {
            EXPECT_LE(record->PartialCommandBytes.load(), rdnetwork::RDSessionInformation::kMaxPartialBytesBeforeLogin)
                << context;
        }
        legacy.reset();
        streams.reset();
        EXPECT_EQ(record->PartialCommandBytes.load(), 0u) << context;
    }
}

} // namespace
} // namespace streamhostiletest
