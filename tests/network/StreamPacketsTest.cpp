// Data-stream packets between two stream managers: one cuts the commands queued on its own stream
// into packets, the other takes them back in order into commands. The payload is checked against
// AES-256-OFB driven directly with the IV the packet's ID and stream ID make.
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "core/LittleEndian.h"
#include "crypto/CAESEncryption.h"
#include "network/CDataStreamIn.h"
#include "network/CDataStreamOut.h"
#include "network/CPacketCache.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/StreamManagerAsio.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace streampacketstest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CDataStreamIn;
using rdnetwork::CDataStreamOut;
using rdnetwork::CStreamManager;
using Bytes = std::vector<uint8_t>;
using Tasks = std::vector<CStreamManager::SendAcknowledgeTask>;

// Each fixed ID stands for one role: streams registered under kSender are the ones a receiving
// Side takes packets for, while kReceiver joins as the other end.
const ParticipantIdentifier kSender(70, 7);
const ParticipantIdentifier kReceiver(80, 8);
// All four bytes differ, so a byte-order mistake shows in the header: the ID travels as 4, 3, 2,
// 1. In decimal it is 16909060, the form the log line about a dropped packet uses.
constexpr uint32_t kStream = 0x01020304;

// The router's notice that `subscriber` subscribed to (or left) our stream.
BCommand SubscriptionNotice(const ParticipantIdentifier& subscriber, bool subscribed)
{
    BCommand command(CStreamManager::kTypeSubscription, BCommand::ClassMeeting);
    // Here the subscriber is both source and target. Side::Subscribe differs: there the source is
    // the stream's owner and the target is the participant being subscribed.
    command.SetParamBuffer(CStreamManager::kParamSource, subscriber.ToBuffer());
    command.SetParamU32(CStreamManager::kParamError, 0);
    command.SetParamU32(CStreamManager::kParamStreamId, kStream);
    command.SetParamBool(CStreamManager::kParamSubscribed, subscribed);
    command.SetParamBuffer(CStreamManager::kParamTarget, subscriber.ToBuffer());
    return command;
}

// Gives the key material that both Sides and the reference cipher share, built once on first use.
// Bytes 0 to 31 are the AES key and the session IV starts at byte 32. Both ends must get the same
// bytes, or no payload would match.
const Bytes& KeyMaterial()
{
    static const Bytes material = [] {
        Bytes bytes(rdhelper::CAESEncryption::KeyMaterialSize);
        // The step of 37 is odd, so no value repeats within 256 bytes (11, 48, 85, ...), and a key
        // or IV read from the wrong offset gives different bytes.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + 11);
        return bytes;
    }();
    return material;
}

// AES-256-OFB from the IV a packet's position makes: packet ID, stream ID, then the session IV's
// last 8 bytes.
Bytes ReferenceCrypt(Bytes data, uint32_t packetId, uint32_t streamId)
{
    const Bytes& material = KeyMaterial();
    uint8_t iv[16];
    rdhelper::WriteLittleEndian<uint32_t>(iv, packetId);
    rdhelper::WriteLittleEndian<uint32_t>(iv + 4, streamId);
    // The copy starts 8 bytes into the session IV and has to fill exactly iv[8] to iv[15]. That
    // holds only while the material is 32 + 16 = 48 bytes long; longer material would write past
    // the array.
    std::copy(material.begin() + 32 + 8, material.end(), iv + 8);
    // OFB XORs the data with a keystream, so running the same operation twice restores the input.
    // That is why this one function both seals the packets made by hand and opens those the
    // manager built.
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption ofb(material.data(), 32, iv);
    ofb.ProcessData(data.data(), data.data(), data.size());
    return data;
}

// A packet as a peer sends it, its payload encrypted for its position.
CCommand SealedPacket(uint32_t streamId, uint32_t packetId, uint16_t flags, const Bytes& plain,
                      uint16_t headerLength = 12)
{
    // Header bytes beyond the twelve written below stay 0xEE, which makes a longer header visible
    // as filler. headerLength must be at least 12, since the four fields are written whatever its
    // value.
    Bytes data(headerLength, 0xEE);
    rdhelper::WriteLittleEndian<uint16_t>(data.data(), headerLength);
    rdhelper::WriteLittleEndian<uint16_t>(data.data() + 2, flags);
    rdhelper::WriteLittleEndian<uint32_t>(data.data() + 4, packetId);
    rdhelper::WriteLittleEndian<uint32_t>(data.data() + 8, streamId);
    // The payload is bound to its position: sealed for another packet ID or stream ID, the same
    // plain bytes give other ciphertext, so the IDs here must equal those in the header.
    const Bytes sealed = ReferenceCrypt(plain, packetId, streamId);
    data.insert(data.end(), sealed.begin(), sealed.end());
    return CCommand(rdhelper::CMD_DATA_STREAM, data.data(), uint32_t(data.size()));
}

uint16_t HeaderFlags(const CCommand& packet) { return rdnetwork::CPacketCache::PacketFlags(packet); }
uint32_t HeaderId(const CCommand& packet) { return rdnetwork::CPacketCache::PacketNumber(packet); }

// Takes the still encrypted bytes after the standard header. It doesn't read the length field, so
// it fits the packets a manager cuts but not one made with a longer header.
Bytes Payload(const CCommand& packet)
{
    return Bytes(packet.GetData() + CStreamManager::kStreamHeaderSize, packet.GetData() + packet.GetLength());
}

// Copies the serialised form into a vector, so that commands can be compared byte for byte and cut
// at chosen offsets. A Command with n bytes in parameter 1 takes n + 13 bytes in the small sizes
// used here: 27 gives 40 and 10 gives 23.
Bytes Serialised(const BCommand& command)
{
    const auto bytes = command.Serialize();
    return Bytes(bytes.data.get(), bytes.data.get() + bytes.length);
}

// A partner command whose parameter 1 has `size` bytes that deflate hardly shrinks.
BCommand Command(uint8_t type, uint32_t size)
{
    BCommand command(type, BCommand::ClassSession);
    Bytes bytes(size);
    // The seed comes from type and size, so the bytes are the same in every run but differ between
    // commands, and a mix-up of two commands can't go unseen.
    uint32_t state = type * 2654435761u + size;
    for (uint32_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods, which deflate could exploit.
        bytes[i] = uint8_t(state >> 24);
    }
    command.SetParam(1, bytes.data(), int32_t(bytes.size()));
    return command;
}

// Takes packets and commands in the test's own thread, and notes what it was given.
class PacketTestManager : public CStreamManager {
public:
    using CStreamManager::CStreamManager;
    // Offers nothing to a carrier: the tests cut packets by calling BuildStreamPacket themselves.
    uint32_t GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) override { return 0; }
    void PostIncomingStreamCommand(const CCommand& packet, bool fromCache) override
    {
        // Handling the packet within the call, instead of posting it to another thread, means that
        // deliveries have happened by the time Receive returns, so tests can check them without
        // waiting.
        IncomingStreamCommand(packet, fromCache);
    }
    void SendCommand(CCommand&) override {}
    void SendData() override {}
    bool UsesFirstCarrier() override { return true; }
    uint8_t SetCommandFlags(CCommand& command, uint8_t value) override
    {
        // Noted before the base class applies it. One entry per packet built keeps the list in
        // step with the packets, so entry i belongs to packet i of a fresh manager.
        deliveryClasses.push_back(value);
        return CStreamManager::SetCommandFlags(command, value);
    }
    void ReceiveBCommand(BCommand& command) override
    {
        // The copy is stored before the callback runs, so a callback that removes the stream still
        // leaves its own command in the list.
        delivered.push_back(command);
        if (onDelivered)
            onDelivered(command);
    }

    void SendToLocalProcesses(BCommand& command, uint32_t processMask) override
    {
        toProcesses.emplace_back(command, processMask);
    }

    // The values are bits: in the tests 1 goes with a packet that starts a sequence, 2 with the
    // one that ends the queued data and 4 with a stream whose every command starts a sequence.
    std::vector<uint8_t> deliveryClasses;
    std::vector<BCommand> delivered;
    std::function<void(BCommand&)> onDelivered;
    std::vector<std::pair<BCommand, uint32_t>> toProcesses;

    // The parameter 1 sizes of the commands delivered, in order.
    std::vector<uint32_t> DeliveredSizes() const
    {
        std::vector<uint32_t> sizes;
        for (const BCommand& command : delivered)
            sizes.push_back(command.GetParam(1).length);
        return sizes;
    }
};

// One participant's session with its stream manager, joined with the key or without one.
struct Side {
    explicit Side(const ParticipantIdentifier& own, bool keyed = true)
    {
        session->RemoteSessionID = 4712;
        manager = std::make_unique<PacketTestManager>(*session);
        const Bytes& key = KeyMaterial();
        // Without a key both the pointer and the size are passed as null and zero; the manager
        // joins all the same, but can neither seal nor open packets.
        manager->JoinMeeting(rdhelper::CParticipant(own), nullptr, keyed ? key.data() : nullptr,
                             keyed ? uint32_t(key.size()) : 0, false);
    }

    static BCommand Registration(const ParticipantIdentifier& source, uint32_t id, uint32_t level, bool property103)
    {
        BCommand command(CStreamManager::kTypeStreamRegistration, BCommand::ClassMeeting);
        command.SetParamBuffer(CStreamManager::kParamSource, source.ToBuffer());
        command.SetParamU32(CStreamManager::kParamError, 0);
        command.SetParamU32(CStreamManager::kParamStreamId, id);
        command.SetParamU32(CStreamManager::kParamStreamType, BCommand::StreamType_Misc);
        command.SetParamU32(CStreamManager::kParamCompressionLevel, level);
        command.SetParamU8(CStreamManager::kParamProperty103, property103 ? 1 : 0);
        // Answers request 1, the number OwnStream hands to RememberOwnRegistration. The two must
        // stay equal for the manager to match the answer with its own request.
        command.SetParamU32(BCommand::ParamAnsweredRequest, 1);
        return command;
    }

    std::shared_ptr<CDataStreamOut> OwnStream(uint32_t level, bool property103 = false)
    {
        // The source is the manager's own participant, which makes this an outgoing stream.
        // IncomingStream sends the same kind of command with kSender as its source and gets an
        // incoming one.
        BCommand registration = Registration(manager->GetOwnParticipant(), kStream, level, property103);
        // The registration it answers went out.
        manager->RememberOwnRegistration(1);
        manager->StreamRegistered(registration);
        return manager->FindOwnStream(kStream);
    }

    std::shared_ptr<CDataStreamIn> IncomingStream(uint32_t level, bool subscribe = true)
    {
        BCommand registration = Registration(kSender, kStream, level, false);
        manager->StreamRegistered(registration);
        // With subscribe false the stream is known but not yet taken: its packets gather in the
        // cache until Subscribe is called.
        if (subscribe)
            Subscribe();
        return manager->FindIncomingStream(kStream);
    }

    void Subscribe()
    {
        BCommand subscription(CStreamManager::kTypeSubscription, BCommand::ClassMeeting);
        subscription.SetParamBuffer(CStreamManager::kParamSource, kSender.ToBuffer());
        subscription.SetParamU32(CStreamManager::kParamError, 0);
        subscription.SetParamU32(CStreamManager::kParamStreamId, kStream);
        subscription.SetParamBool(CStreamManager::kParamSubscribed, true);
        subscription.SetParamBuffer(CStreamManager::kParamTarget, manager->GetOwnParticipant().ToBuffer());
        manager->StreamSubscribed(subscription);
    }

    void Receive(const std::vector<CCommand>& packets)
    {
        // The false marks packets as fresh arrivals, not as ones replayed from the cache. They are
        // handled strictly in the order given, so a test sets the arrival order by the order of
        // the vector.
        for (const CCommand& packet : packets)
            manager->IncomingStreamCommand(packet, false);
    }

    // The order of these members matters. The session is made from the registry and the manager
    // holds a reference to the session, so the manager has to be declared last, to be built last
    // and destroyed first.
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::unique_ptr<PacketTestManager> manager;
};

// Queues the command on the stream as the manager does; gives back the bytes that travel.
Bytes Queue(CDataStreamOut& stream, BCommand command)
{
    // The stream's mutex guards its queue. It is released on return, so Cut can take it next;
    // calling Cut with it still held would lock it twice in one thread.
    std::lock_guard lock(*stream.mutex);
    // The command came in by value, so the caller's object stays as it was. Serialising follows
    // this step, so that a change made to the command while the entry is built is also in the
    // bytes returned.
    stream.Queue.push_back(rdnetwork::MakeStreamEntry(command));
    return Serialised(command);
}

// Every packet the stream has to give at that size, with the acknowledgement tasks of each.
std::vector<CCommand> Cut(CStreamManager& manager, CDataStreamOut& stream, uint32_t maxPacketSize,
                          std::vector<Tasks>* tasks = nullptr)
{
    std::vector<CCommand> packets;
    // Held over the whole loop, because BuildStreamPacket works on the queue and is called with
    // the stream's mutex held throughout these tests.
    std::lock_guard lock(*stream.mutex);
    for (;;) {
        CCommand packet;
        Tasks packetTasks;
        // False ends the loop for more than one reason: the queue is used up, there is no key, or
        // the size leaves no room for payload. An empty result therefore doesn't prove an empty
        // queue; tests that care look at the queue itself.
        if (!manager.BuildStreamPacket(stream, maxPacketSize, packet, packetTasks))
            return packets;
        packets.push_back(std::move(packet));
        // One task list is added per packet, even an empty one, so that both vectors share their
        // indices.
        if (tasks)
            tasks->push_back(std::move(packetTasks));
    }
}

// At level 1 the payload is the serialised command itself, so every packet can be compared with a
// slice of it.
TEST(StreamPacketsTest, ACommandIsCutIntoNumberedEncryptedPacketsByteForByte)
{
    Side sender(kSender);
    const auto stream = sender.OwnStream(1);
    ASSERT_TRUE(stream);
    const Bytes command = Queue(*stream, Command(100, 27));
    ASSERT_EQ(command.size(), 40u);

    // 30 bytes less the 12 of the header leave 18 per packet, so the 40 bytes split into 18, 18
    // and 4.
    const auto packets = Cut(*sender.manager, *stream, 30);
    ASSERT_EQ(packets.size(), 3u);
    const struct {
        uint32_t id;
        size_t offset, size;
        uint16_t flags;
        uint8_t deliveryClass;
    } expected[] = {{1, 0, 18, 1, 1}, {2, 18, 18, 0, 0}, {3, 36, 4, 0, 2}};
    for (size_t i = 0; i < packets.size(); ++i) {
        const CCommand& packet = packets[i];
        const auto& e = expected[i];
        EXPECT_EQ(packet.GetType(), rdhelper::CMD_DATA_STREAM);
        ASSERT_EQ(packet.GetLength(), e.size + 12) << i;
        Bytes header(packet.GetData(), packet.GetData() + 12);
        // The fields are little-endian: header length, flags, packet ID, stream ID. Flags and ID
        // fit in one byte here, so their upper bytes are written as zeros.
        EXPECT_EQ(header, (Bytes{12, 0, uint8_t(e.flags), 0, uint8_t(e.id), 0, 0, 0, 4, 3, 2, 1})) << i;
        EXPECT_EQ(ReferenceCrypt(Payload(packet), e.id, kStream),
                  Bytes(command.begin() + long(e.offset), command.begin() + long(e.offset + e.size)))
            << i;
        EXPECT_EQ(sender.manager->deliveryClasses.at(i), e.deliveryClass) << i;
        EXPECT_EQ(rdnetwork::StreamManagerAsio::GetDeliveryClass(packet), e.deliveryClass) << i;
    }
    EXPECT_TRUE(stream->Queue.empty());
    // The counter holds the last number given out, so the first packet is 1 and not 0. A receiver
    // that has taken nothing stands at 0 and expects 1 next.
    EXPECT_EQ(stream->PacketCounter, 3u);
    EXPECT_TRUE(stream->LastSend.has_value());
    // An empty queue doesn't finish a stream; only a command with the end-of-stream marker does.
    EXPECT_FALSE(stream->Finished);
}

TEST(StreamPacketsTest, AnAcknowledgementGoesWithThePacketThatEndsItsCommand)
{
    Side sender(kSender);
    const auto stream = sender.OwnStream(1);
    BCommand acknowledged = Command(100, 27);
    // These three parameters ask for the acknowledgement and tell where it goes. They are for the
    // sender's own side: the command still travels as 40 bytes, the size it has without them.
    acknowledged.SetParamBool(BCommand::ParamHasReplyHandler, true);
    acknowledged.SetParamU32(BCommand::ParamSenderProcessMask, 6);
    acknowledged.SetParamU32(BCommand::ParamRequestId, 555);
    Queue(*stream, acknowledged);
    BCommand last = Command(101, 10);
    last.SetParamU16(BCommand::ParamStreamMarker, rdnetwork::StreamEntry::kFlagEndOfStream);
    Queue(*stream, last);

    std::vector<Tasks> tasks;
    const auto packets = Cut(*sender.manager, *stream, 30, &tasks);
    // 40 and 23 bytes: the first ends in the third packet, the second in the fourth.
    ASSERT_EQ(packets.size(), 4u);
    // With 18 payload bytes each, the third packet takes the last 4 bytes of the first command and
    // 14 of the second, and the fourth takes the remaining 9. The first command is wholly sent
    // with index 2, so its task belongs there, not with the packet that began it.
    const std::vector<size_t> taskCounts = {tasks[0].size(), tasks[1].size(), tasks[2].size(), tasks[3].size()};
    EXPECT_EQ(taskCounts, (std::vector<size_t>{0, 0, 1, 0}));
    const auto& task = tasks[2][0];
    EXPECT_EQ(task.ProcessMask, 6u);
    EXPECT_EQ(task.OSSession, -1);
    EXPECT_EQ(task.Command->GetType(), 100);
    EXPECT_EQ(task.Command->GetParamU32(BCommand::ParamAnsweredRequest).value, 555u);
    // The third packet already carries 14 bytes of the marked command. A flag here would tell the
    // receiver that the stream is over while 9 bytes are still to come.
    EXPECT_EQ(HeaderFlags(packets[2]), 0) << "the end of stream is not in this packet yet";
    EXPECT_EQ(HeaderFlags(packets[3]), CStreamManager::kPacketFlagEndOfStream);
    EXPECT_TRUE(stream->Finished);
}

TEST(StreamPacketsTest, ACommandThatStartsASequenceStartsAPacketOfItsOwn)
{
    constexpr uint16_t restart = rdnetwork::StreamEntry::kFlagRestart;
    constexpr uint16_t second = rdnetwork::StreamEntry::kFlagRestartSecond;
    // The last two fields are different bit sets. In secondFlags the 4 marks a restart of the
    // second kind; in deliveryClass the 4 belongs to a stream whose every command starts a
    // sequence, so one can't be derived from the other.
    const struct {
        const char* name;
        bool property103;
        uint16_t secondMarker;
        uint16_t secondFlags;
        uint8_t deliveryClass;
    } cases[] = {
        {"a stream whose every command starts a sequence", true, 0, 1, 4 | 1 | 2},
        {"a restart command", false, restart, 1, 1 | 2},
        {"a restart of the second kind", false, second, 1 | 4, 1 | 2},
    };
    for (const auto& c : cases) {
        Side sender(kSender);
        const auto stream = sender.OwnStream(1, c.property103);
        Queue(*stream, Command(100, 3));
        BCommand next = Command(101, 3);
        // For the first case the marker is left out altogether, so the new packet can only come
        // from the stream's own property.
        if (c.secondMarker)
            next.SetParamU16(BCommand::ParamStreamMarker, c.secondMarker);
        Queue(*stream, next);
        // Each is 16 bytes: both would fit into one packet.
        const auto packets = Cut(*sender.manager, *stream, 100);
        ASSERT_EQ(packets.size(), 2u) << c.name;
        EXPECT_EQ(packets[0].GetLength(), 12u + 16) << c.name;
        // A stream's very first packet carries the restart flag even though its command has no
        // marker, since a receiver needs a point to start from.
        EXPECT_EQ(HeaderFlags(packets[0]), 1) << c.name;
        EXPECT_EQ(HeaderFlags(packets[1]), c.secondFlags) << c.name;
        EXPECT_EQ(sender.manager->deliveryClasses.at(1), c.deliveryClass) << c.name;
    }
    // Without either, the two share a packet.
    Side sender(kSender);
    const auto stream = sender.OwnStream(1);
    Queue(*stream, Command(100, 3));
    Queue(*stream, Command(101, 3));
    // The counter-check: 12 + 16 + 16 = 44 bytes fit within 100, so the splits above come from the
    // restarts and not from the size.
    EXPECT_EQ(Cut(*sender.manager, *stream, 100).size(), 1u);
}

TEST(StreamPacketsTest, CommandsComeBackEqualThroughDeflateAcrossManyPackets)
{
    Side sender(kSender);
    Side receiver(kReceiver);
    const auto out = sender.OwnStream(4);
    const auto in = receiver.IncomingStream(4);
    ASSERT_TRUE(out && in);
    std::vector<Bytes> sent;
    // The sizes mix commands that share a packet, one whose parameter alone is as long as a whole
    // packet, and one of 70000 bytes that spans many. The type is worked out before the push, so
    // the commands get 100 to 105.
    for (const uint32_t size : {5u, 300u, 70000u, 1u, 2036u, 25000u})
        sent.push_back(Queue(*out, Command(uint8_t(100 + sent.size()), size)));
    const auto packets = Cut(*sender.manager, *out, 2036);
    // A loose lower bound: more than 97,000 bytes that hardly shrink, at 2024 per packet, need
    // nearly fifty packets. It guards against a test that would pass on a handful of them.
    EXPECT_GT(packets.size(), 10u);
    for (const CCommand& packet : packets)
        EXPECT_LE(packet.GetLength(), 2036u);

    receiver.Receive(packets);
    ASSERT_EQ(receiver.manager->delivered.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        BCommand got = receiver.manager->delivered[i];
        EXPECT_EQ(got.GetParamU32(BCommand::ParamStreamId).value, kStream);
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(got.GetParam(BCommand::ParamParticipant)), kSender);
        // The receiver adds the stream ID and the participant to what it delivers. They are
        // checked first and then removed, or the serialised bytes could not equal those sent.
        got.RemoveRoutingParams();
        EXPECT_EQ(Serialised(got), sent[i]) << i;
    }
    // IDs start at 1 and have no gaps, so the last one taken equals the number of packets.
    EXPECT_EQ(in->LastPacketID, packets.size());
}

TEST(StreamPacketsTest, ARestartCommandWithoutCompressionStillRestartsTheDeflater)
{
    Side sender(kSender);
    Side receiver(kReceiver);
    const auto out = sender.OwnStream(4);
    receiver.IncomingStream(4);
    BCommand first = Command(100, 500);
    first.SetParamU16(BCommand::ParamStreamMarker, rdnetwork::StreamEntry::kFlagRestart);
    // Only the first command carries this value; the three after it go at the level 4 of the
    // stream. The receiver's inflater must start afresh along with the sender's deflater at each
    // restart, or the later commands would not come out whole.
    first.SetParamU32(BCommand::ParamStreamPacketValue, 1);
    Queue(*out, first);
    for (uint8_t type = 101; type < 104; ++type) {
        BCommand next = Command(type, 500);
        next.SetParamU16(BCommand::ParamStreamMarker, rdnetwork::StreamEntry::kFlagRestart);
        Queue(*out, next);
    }
    receiver.Receive(Cut(*sender.manager, *out, 2036));
    EXPECT_EQ(receiver.manager->DeliveredSizes(), (std::vector<uint32_t>{500, 500, 500, 500}));
    // The value 1 of the first command has not stuck: after the last command the stream is at 4.
    EXPECT_EQ(out->value105, 4u);
}

// The viewer of a screen that joins after the screen's first packets never gets those: the stream
// restarts at the next command, which the viewer takes as its start, when the owner of a
// remote-control screen subscribes it at its join and when the router tells that it is subscribed,
// in a meeting too, whose viewers subscribe themselves. The packet that ends the command cut at the
// join is of no use to it.
TEST(StreamPacketsTest, AScreensViewerThatJoinsLateTakesTheStreamFromTheNextCommand)
{
    const struct {
        uint32_t level;
        bool notice;
        bool meeting;
    } cases[] = {{1, false, false}, {1, true, false}, {4, false, false},
                 {4, true, false},  {1, true, true},  {4, true, true}};
    for (const auto [level, notice, meeting] : cases) {
        SCOPED_TRACE(testing::Message() << "level " << level << (notice ? ", the router's notice" : ", the join")
                                        << (meeting ? ", a meeting" : ""));
        Side sender(kSender);
        // The mode and the meeting flag are set together, before the stream is registered, because
        // the way a new viewer is served depends on them.
        sender.session->ConnectionMode = meeting ? 9 : 1;
        sender.session->IsMeeting = meeting;
        BCommand registration = Side::Registration(kSender, kStream, level, false);
        registration.SetParamU32(CStreamManager::kParamStreamType, BCommand::StreamType_Screen);
        sender.manager->RememberOwnRegistration(1);
        ASSERT_TRUE(sender.manager->StreamRegistered(registration));
        const auto out = sender.manager->FindOwnStream(kStream);
        ASSERT_TRUE(out);

        // Before the viewer joins: one command, and the first packet of a second one.
        Queue(*out, Command(100, 30));
        Queue(*out, Command(101, 300));
        // Builds a single packet, where Cut would empty the queue, so that the viewer can join in
        // the middle of a command.
        const auto one = [&] {
            std::lock_guard lock(*out->mutex);
            CCommand packet;
            Tasks tasks;
            EXPECT_TRUE(sender.manager->BuildStreamPacket(*out, 100, packet, tasks));
            return packet;
        };
        one();
        // Two packets of 100 bytes hold at most 176 bytes of payload and the second command has
        // over 300, so it is certainly unfinished when the viewer joins.
        one();

        if (notice) {
            BCommand command = SubscriptionNotice(kReceiver, true);
            sender.manager->StreamSubscribed(command);
        } else {
            BCommand added(CStreamManager::kTypeParticipantAdded, BCommand::ClassMeeting);
            added.SetParamBuffer(CStreamManager::kParamSource, kReceiver.ToBuffer());
            added.SetParamU32(CStreamManager::kParamError, 0);
            rdhelper::CParticipant(kReceiver).AddToCommand(added);
            // In a remote-control session the join alone makes the owner subscribe the new
            // participant and restart the screen; no notice follows in these cases.
            ASSERT_TRUE(sender.manager->ParticipantAdded(added));
        }
        Queue(*out, Command(102, 40));
        Queue(*out, Command(103, 50));
        // This includes the rest of the command of 300, numbered from packet 3 on and without a
        // restart flag.
        const auto afterJoin = Cut(*sender.manager, *out, 100);

        Side receiver(kReceiver);
        BCommand announcement = Side::Registration(kSender, kStream, level, false);
        announcement.SetParamU32(CStreamManager::kParamStreamType, BCommand::StreamType_Screen);
        receiver.manager->StreamRegistered(announcement);
        receiver.Subscribe();
        receiver.Receive(afterJoin);
        // The receiver still expects packet 1, so the leftover packets can't be taken in order.
        // The restart packet is taken whatever its number, and with it the stream begins at the
        // command of 40.
        EXPECT_EQ(receiver.manager->DeliveredSizes(), (std::vector<uint32_t>{40, 50}));
    }
}

// Others' subscription notices come on their word: they restart an own screen once per subscriber
// while it stays subscribed and at most once a second, and one that comes sooner is put off, not
// lost, so that a late viewer still takes the screen from a restart.
TEST(StreamPacketsTest, SubscriptionNoticesRestartTheScreenAtMostOncePerSubscriberAndSecond)
{
    // Set up before the manager, so that the times the manager takes move only with Advance. The
    // one-second limit can then be tested to the millisecond and without waiting.
    rdplatform::ScopedManualClock clock;
    Side sender(kSender);
    sender.session->ConnectionMode = 1;
    BCommand registration = Side::Registration(kSender, kStream, 1, false);
    registration.SetParamU32(CStreamManager::kParamStreamType, BCommand::StreamType_Screen);
    sender.manager->RememberOwnRegistration(1);
    ASSERT_TRUE(sender.manager->StreamRegistered(registration));
    const auto out = sender.manager->FindOwnStream(kStream);
    ASSERT_TRUE(out);
    const ParticipantIdentifier other(90, 9);
    const auto notice = [&](const ParticipantIdentifier& subscriber, bool subscribed) {
        BCommand command = SubscriptionNotice(subscriber, subscribed);
        sender.manager->StreamSubscribed(command);
    };
    // Each probe queues one command that fits in a single packet, so the queue is empty again
    // afterwards and the flag of that packet tells whether a restart was due. Probing uses up the
    // restart.
    const auto nextRestarts = [&] {
        Queue(*out, Command(100, 30));
        std::lock_guard lock(*out->mutex);
        CCommand packet;
        Tasks tasks;
        EXPECT_TRUE(sender.manager->BuildStreamPacket(*out, 100, packet, tasks));
        return (HeaderFlags(packet) & CStreamManager::kPacketFlagRestart) != 0;
    };
    // The first packet of a stream carries the restart flag in any case. It is taken out here, so
    // that the first step sees only the restart its notice causes.
    nextRestarts();
    struct Step {
        const char* what;
        std::vector<std::pair<ParticipantIdentifier, bool>> notices;
        uint64_t advance;
        bool restarts;
    };
    // The steps build on each other, in milliseconds. A restart at 0 and one at 5000 go out at
    // once. The toggle after it is put off: none at 5999, one at 6000, and the second toggle adds
    // no further one. The other viewer comes at 6000 and gets its restart at 7000. At 12000
    // nothing is due.
    const Step steps[] = {
        {"a viewer's notice", {{kReceiver, true}}, 0, true},
        {"the same notice again", {{kReceiver, true}}, 5000, false},
        {"unsubscribed and subscribed again", {{kReceiver, false}, {kReceiver, true}}, 0, true},
        {"toggled within the second: put off", {{kReceiver, false}, {kReceiver, true}}, 999, false},
        {"toggled again while one is due", {{kReceiver, false}, {kReceiver, true}}, 1, true},
        {"another viewer at once after it", {{other, true}}, 0, false},
        {"the other's restart a second later", {}, 1000, true},
        {"no notice", {}, 5000, false},
    };
    for (const Step& step : steps) {
        for (const auto& [subscriber, subscribed] : step.notices)
            notice(subscriber, subscribed);
        // The clock moves after the notices and before the probe, so a step's advance is the time
        // its notices have waited.
        clock.Advance(step.advance);
        EXPECT_EQ(nextRestarts(), step.restarts) << step.what;
    }
}

// A meeting's viewer that subscribes after the screen started gets no display parameters from a
// restart alone: each notice of a subscription asks the desktop process that presents the screen
// to start it anew (a viewer's own subscription may follow the router's, once the viewer is ready
// for it; the desktop process bounds the starts), and only of a screen that process owns.
TEST(StreamPacketsTest, AMeetingsNewScreenViewerAsksTheDesktopProcessToStartTheScreenAnew)
{
    // Process masks, one bit for each process: what is sent to kDesktop must not reach the GUI.
    constexpr uint32_t kDesktop = 4;
    constexpr uint32_t kGui = 2;
    const ParticipantIdentifier other(90, 9);
    const struct {
        const char* what;
        bool meeting;
        uint32_t type;
        // The mask of the processes that own the stream. With 0 no owner is named and the desktop
        // process is still asked; a mask that names only the GUI keeps the request back.
        uint32_t owners;
        std::vector<std::pair<ParticipantIdentifier, bool>> notices;
        // Unlike the stream restarts, these requests are not limited per subscriber: a repeated
        // notice counts again, while an unsubscription or the sharer's own subscription counts for
        // nothing.
        std::size_t asks;
    } cases[] = {
        {"a viewer", true, BCommand::StreamType_Screen, kDesktop, {{kReceiver, true}}, 1},
        {"its notice again", true, BCommand::StreamType_Screen, kDesktop, {{kReceiver, true}, {kReceiver, true}}, 2},
        {"gone and back",
         true,
         BCommand::StreamType_Screen,
         kDesktop,
         {{kReceiver, true}, {kReceiver, false}, {kReceiver, true}},
         2},
        {"two viewers at once", true, BCommand::StreamType_Screen, 0, {{kReceiver, true}, {other, true}}, 2},
        {"the own subscription", true, BCommand::StreamType_Screen, kDesktop, {{kSender, true}}, 0},
        {"an unsubscription only", true, BCommand::StreamType_Screen, kDesktop, {{kReceiver, false}}, 0},
        {"a remote-control session", false, BCommand::StreamType_Screen, kDesktop, {{kReceiver, true}}, 0},
        {"a stream that is no screen", true, BCommand::StreamType_Misc, kDesktop, {{kReceiver, true}}, 0},
        {"a screen of the GUI", true, BCommand::StreamType_Screen, kGui, {{kReceiver, true}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Side sender(kSender);
        sender.session->ConnectionMode = c.meeting ? 9 : 1;
        sender.session->IsMeeting = c.meeting;
        sender.session->RDSessionID = 815;
        BCommand registration = Side::Registration(kSender, kStream, 1, false);
        registration.SetParamU32(CStreamManager::kParamStreamType, c.type);
        sender.manager->RememberOwnRegistration(1, c.owners);
        ASSERT_TRUE(sender.manager->StreamRegistered(registration));
        for (const auto& [subscriber, subscribed] : c.notices) {
            BCommand command = SubscriptionNotice(subscriber, subscribed);
            sender.manager->StreamSubscribed(command);
        }
        const auto& asks = sender.manager->toProcesses;
        // The list holds all that went to local processes, so the count also shows that nothing
        // else was sent. It has to be asserted: with zero entries the loop below would check
        // nothing.
        ASSERT_EQ(asks.size(), c.asks);
        for (const auto& [ask, mask] : asks) {
            EXPECT_EQ(mask, kDesktop);
            EXPECT_EQ(ask.GetType(), CStreamManager::kTypeScreenViewerJoined);
            EXPECT_EQ(ask.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
            EXPECT_EQ(ask.GetParamU32(BCommand::ParamSessionId).value, 815u);
            EXPECT_EQ(ask.GetParamU32(BCommand::ParamStreamId).value, kStream);
        }
    }
}

// Gives the tests below a sender and a subscribed receiver on one stream at level 1. Without
// compression a payload is plain command bytes, so tests can also seal packets by hand, with any
// number, flags or cut. Such packets bypass the sender, whose counter doesn't move.
class ReceivingTest : public ::testing::Test {
protected:
    ReceivingTest()
    {
        // The members with initialisers, both Sides among them, are complete before this body
        // runs, so the streams can be registered here.
        out = sender.OwnStream(1);
        in = receiver.IncomingStream(1);
    }

    // Each command is one packet of its own.
    std::vector<CCommand> OnePacketEach(std::vector<uint32_t> sizes)
    {
        std::vector<CCommand> packets;
        for (const uint32_t size : sizes) {
            // Cutting after every single command keeps them apart; queued together, small ones
            // would share a packet.
            Queue(*out, Command(100, size));
            for (CCommand& packet : Cut(*sender.manager, *out, 2036))
                packets.push_back(std::move(packet));
        }
        return packets;
    }

    // Declared first, so it is capturing before the two Sides are built and until after they are
    // gone.
    rdtest::LogCapture log;
    Side sender{kSender};
    Side receiver{kReceiver};
    std::shared_ptr<CDataStreamOut> out;
    std::shared_ptr<CDataStreamIn> in;
};

TEST_F(ReceivingTest, PacketsOutOfOrderComeOutInStreamOrderAndDuplicatesAreDropped)
{
    const auto packets = OnePacketEach({10, 20, 30});
    receiver.Receive({packets[0], packets[2]});
    EXPECT_EQ(receiver.manager->DeliveredSizes(), std::vector<uint32_t>{10});
    // Packet 3 can't be parsed yet, as the bytes of packet 2 come before its own in the stream. It
    // stays in the cache and is delivered straight after 2 arrives.
    EXPECT_EQ(in->Cache->FirstPacketNumber(), 3u) << "3 waits for 2";
    receiver.Receive({packets[1]});
    EXPECT_EQ(receiver.manager->DeliveredSizes(), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(in->Cache->Count(), 0u);
    EXPECT_EQ(in->LastPacketID, 3u);

    // The stream is at 3, so number 2 has been passed. It is dropped with a log line and must not
    // reach the parser again, which would deliver the command twice.
    receiver.Receive({packets[1]});
    EXPECT_EQ(receiver.manager->delivered.size(), 3u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "IncomingStreamCommand(): dropped packetID=2 from stream 16909060"),
              1);
}

TEST_F(ReceivingTest, ARestartPacketIsTakenWhateverItsNumberAndDropsTheCacheBelowIt)
{
    // The stream is at 3 with half a command in the parser; 5 and 12 wait.
    const Bytes command = Serialised(Command(100, 40));
    // 20 of the command's 53 bytes: enough to leave the parser waiting for 33 more.
    const Bytes half(command.begin(), command.begin() + 20);
    receiver.Receive({SealedPacket(kStream, 1, 1, Serialised(Command(100, 1))),
                      SealedPacket(kStream, 2, 0, Serialised(Command(100, 2))), SealedPacket(kStream, 3, 0, half),
                      SealedPacket(kStream, 5, 0, half), SealedPacket(kStream, 12, 0, half)});
    ASSERT_EQ(receiver.manager->DeliveredSizes(), (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(in->LastPacketID, 3u);
    ASSERT_EQ(in->Cache->Count(), 2u);

    // Emptied so that index 0 below is the command from the restart packet.
    receiver.manager->delivered.clear();
    // Number 9 is out of turn, as 4 is missing, but its flag makes it a new start. Were the parser
    // not reset, it would take the first 33 bytes of this packet as the rest of the old command.
    receiver.Receive({SealedPacket(kStream, 9, 1, command)});
    EXPECT_EQ(in->LastPacketID, 9u);
    ASSERT_EQ(receiver.manager->DeliveredSizes(), std::vector<uint32_t>{40}) << "the half command is gone";
    EXPECT_EQ(receiver.manager->delivered[0].GetParamU16(BCommand::ParamStreamMarker).value,
              rdhelper::BCommandStreamReader::MarkerStart);
    // 5 lies below the new start and can never be used, so it goes. 12 is still ahead and waits
    // for 10 and 11.
    EXPECT_EQ(in->Cache->Count(), 1u);
    EXPECT_EQ(in->Cache->FirstPacketNumber(), 12u);
}

TEST_F(ReceivingTest, ALongerHeaderIsSkipped)
{
    const Bytes command = Serialised(Command(100, 40));
    // The header says 16, so four filler bytes stand between the fixed fields and the payload.
    // Taking the payload from byte 12 would decrypt the filler and shift the keystream, and the
    // command would not parse.
    receiver.Receive({SealedPacket(kStream, 1, 1, Bytes(command.begin(), command.begin() + 4), 16)});
    ASSERT_EQ(in->LastPacketID, 1u);
    receiver.Receive({SealedPacket(kStream, 2, 0, Bytes(command.begin() + 4, command.end()))});
    ASSERT_EQ(receiver.manager->delivered.size(), 1u);
    BCommand got = receiver.manager->delivered[0];
    got.RemoveRoutingParams();
    EXPECT_EQ(Serialised(got), command);
}

TEST_F(ReceivingTest, MalformedPacketsAreDroppedAndLeaveTheStreamAlone)
{
    const auto packet = [](Bytes data) {
        return CCommand(rdhelper::CMD_DATA_STREAM, data.data(), uint32_t(data.size()));
    };
    Bytes headerOnly = {12, 0, 1, 0, 1, 0, 0, 0, 4, 3, 2, 1};
    Bytes shortHeader = headerOnly;
    // The extra byte makes the packet longer than its claimed header, so it's the check on the
    // minimum header length that rejects it and not the one for a missing payload.
    shortHeader[0] = 11;
    shortHeader.push_back(0);
    const struct {
        CCommand packet;
        const char* line;
    } cases[] = {
        {packet({12}), "IncomingStreamCommand(): cmd.ulLength=1"},
        {packet(shortHeader), "IncomingStreamCommand(): headerlen=11 smaller than tDataStreamHeaderSizeV1"},
        {packet(headerOnly), "IncomingStreamCommand(): cmd.ulLength=12, but headerlen=12"},
    };
    for (const auto& c : cases) {
        receiver.Receive({c.packet});
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1) << c.line;
    }
    // A dropped packet leaves no trace: the position hasn't moved, nothing is cached and no
    // unknown stream has been noted, so a proper packet 1 would still be taken.
    EXPECT_EQ(in->LastPacketID, 0u);
    EXPECT_EQ(in->Cache->Count(), 0u);
    EXPECT_EQ(receiver.manager->AnticipatedStreamCount(), 0u);
    EXPECT_TRUE(receiver.manager->delivered.empty());
}

TEST_F(ReceivingTest, AStreamRemovedWhileItsCommandsAreDeliveredDeliversNoMore)
{
    Queue(*out, Command(100, 10));
    Queue(*out, Command(101, 10));
    const auto packets = Cut(*sender.manager, *out, 2036);
    // Both commands have to be in one packet. Only then is the second already with the parser when
    // the first is delivered.
    ASSERT_EQ(packets.size(), 1u);
    // Removes the stream from within the delivery of its own first command, so the manager must
    // look again whether the stream still exists before it delivers the next one.
    receiver.manager->onDelivered = [this](BCommand&) {
        BCommand removal(CStreamManager::kTypeStreamRemoval, BCommand::ClassMeeting);
        removal.SetParamU32(CStreamManager::kParamStreamId, kStream);
        receiver.manager->StreamUnregistered(removal);
    };
    receiver.Receive(packets);
    EXPECT_EQ(receiver.manager->delivered.size(), 1u);
}

TEST_F(ReceivingTest, AStreamAtTheEndOfTheNumberRangeGoesOnAcrossTheWrap)
{
    // Sets the position by hand to two before the highest number, since getting there would take
    // over four billion packets.
    in->LastPacketID = 0xFFFFFFFD;
    receiver.Receive({SealedPacket(kStream, 0xFFFFFFFE, 0, Serialised(Command(100, 10)))});
    // After 0xFFFFFFFF comes 0, without a restart flag. A plain "greater than the last" comparison
    // would take 0 for an old packet and drop it; the order has to be judged by the distance
    // modulo 2^32.
    receiver.Receive({SealedPacket(kStream, 0xFFFFFFFF, 0, Serialised(Command(100, 20))),
                      SealedPacket(kStream, 0, 0, Serialised(Command(100, 30)))});
    EXPECT_EQ(receiver.manager->DeliveredSizes(), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(in->LastPacketID, 0u);
}

TEST(StreamPacketsTest, PacketsBeforeTheRegistrationReplayInOrderOnSubscription)
{
    Side sender(kSender);
    const auto out = sender.OwnStream(4);
    std::vector<CCommand> packets;
    for (uint8_t type = 100; type < 103; ++type) {
        Queue(*out, Command(type, 50));
        // At 40 bytes a packet carries 28 of payload, so each command is spread over more than
        // one.
        for (CCommand& packet : Cut(*sender.manager, *out, 40))
            packets.push_back(std::move(packet));
    }
    ASSERT_GT(packets.size(), 3u);
    // Packets 2 and 3 arrive the wrong way round, so arrival order would break the deflate data;
    // the replay must go by number.
    std::swap(packets[1], packets[2]);

    Side receiver(kReceiver);
    receiver.Receive(packets);
    // The stream isn't registered yet, so its packets are kept under an anticipated entry. The
    // registration takes them over into the stream's cache and the entry goes.
    EXPECT_EQ(receiver.manager->AnticipatedStreamCount(), 1u);
    const auto in = receiver.IncomingStream(4, false);
    EXPECT_EQ(receiver.manager->AnticipatedStreamCount(), 0u);
    // All the packets are still there, the first one too: without a subscription nothing is taken,
    // even when the next number is at hand.
    EXPECT_EQ(in->Cache->Count(), packets.size());
    EXPECT_TRUE(receiver.manager->delivered.empty());

    receiver.Subscribe();
    ASSERT_EQ(receiver.manager->delivered.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(receiver.manager->delivered[i].GetType(), 100 + i);
    EXPECT_EQ(in->Cache->Count(), 0u);
    EXPECT_EQ(in->LastPacketID, packets.size());
}

TEST(StreamPacketsTest, WithoutAKeyNothingIsSentOrTaken)
{
    rdtest::LogCapture log;
    Side sender(kSender, false);
    const auto out = sender.OwnStream(1);
    Queue(*out, Command(100, 10));
    EXPECT_TRUE(Cut(*sender.manager, *out, 2036).empty());
    EXPECT_EQ(out->Queue.size(), 1u) << "the command waits";
    // Nothing may be marked as written and no number spent, so that the command could still go out
    // whole from packet 1.
    EXPECT_EQ(out->Queue.front().Written, 0u);
    EXPECT_EQ(out->PacketCounter, 0u);

    Side receiver(kReceiver, false);
    const auto in = receiver.IncomingStream(1);
    // One packet is for the registered stream and one for stream 99, which nobody announced. Both
    // stop at the missing key, hence two log lines, and 99 isn't kept as an anticipated stream
    // either.
    receiver.Receive({SealedPacket(kStream, 1, 1, Serialised(Command(100, 10))), SealedPacket(99, 1, 1, {1, 2})});
    EXPECT_TRUE(receiver.manager->delivered.empty());
    EXPECT_EQ(in->LastPacketID, 0u);
    EXPECT_EQ(in->Cache->Count(), 0u);
    EXPECT_EQ(receiver.manager->AnticipatedStreamCount(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "IncomingStreamCommand(): no session key for packetID=1"), 2);
}

TEST(StreamPacketsTest, ASizeThatLeavesNoPayloadSendsNothing)
{
    Side sender(kSender);
    const auto out = sender.OwnStream(1);
    Queue(*out, Command(100, 10));
    // 12 leaves exactly no payload. 0 and 5 are smaller than the header, where an unsigned
    // subtraction would wrap round to a huge payload size.
    for (const uint32_t size : {0u, 5u, 12u})
        EXPECT_TRUE(Cut(*sender.manager, *out, size).empty()) << size;
    EXPECT_EQ(out->Queue.front().Written, 0u);
    // One byte above the header is the smallest size that works. The 23 packets for 23 bytes also
    // show that the failed attempts before used up none of the command.
    const auto packets = Cut(*sender.manager, *out, 13);
    EXPECT_EQ(packets.size(), 23u) << "one byte each";
}

} // namespace
} // namespace streampacketstest
