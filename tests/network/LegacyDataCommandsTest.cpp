// The legacy data path of one session record: the command receiver's dispatch, the reorder
// window, acknowledgements and resend requests, on a manual clock. Commands the session sends are
// taken by a filter on its command sender and recorded.
#include "core/CCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "crypto/CAESEncryption.h"
#include "ipc/CIOService.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/DataCmdSender.h"
#include "network/LegacyDataAccumulator.h"
#include "network/PacketQueue.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace legacydatatest {
using rdhelper::CCommand;
using rdnetwork::LegacyDataAccumulator;
using rdnetwork::LegacyDataCmdReceiver;
using rdnetwork::LegacyDataCmdSender;
using rdnetwork::PartnerReconnectRecord;

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& bytes, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(uint32_t(value) >> (8 * i)));
}

int32_t Get(const Bytes& bytes, size_t at)
{
    return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                   uint32_t(bytes[at + 3]) << 24);
}

CCommand Make(uint16_t type, const Bytes& bytes) { return CCommand(type, bytes.data(), uint32_t(bytes.size())); }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "p7" and the like; built by insertion, which GCC's overlap check does not misread.
std::string Tagged(char tag, int number)
{
    std::string text = std::to_string(number);
    text.insert(text.begin(), tag);
    return text;
}

CCommand Data3(int32_t id, int32_t ack, const Bytes& payload, bool encrypted)
{
    Bytes bytes;
    Put(bytes, id);
    Put(bytes, ack);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return Make(encrypted ? rdhelper::CMD_DATA3_ENCRYPTED : rdhelper::CMD_DATA3, bytes);
}

CCommand Data4(int32_t id, int32_t ack, uint8_t flag, uint8_t sendClass, const Bytes& payload)
{
    Bytes bytes;
    Put(bytes, id);
    Put(bytes, ack);
    bytes.insert(bytes.end(), {flag, sendClass, 0, 0});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return Make(rdhelper::CMD_DATA4, bytes);
}

CCommand Words(uint16_t type, std::initializer_list<int32_t> words)
{
    Bytes bytes;
    for (int32_t word : words)
        Put(bytes, word);
    return Make(type, bytes);
}

struct Sent {
    uint16_t type;
    Bytes data;
    uint32_t sendClass;
};

class RecordingSessionControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint32_t> reasons;
};

const Bytes kKeyMaterial = [] {
    Bytes key(rdhelper::CAESEncryption::KeyMaterialSize);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(7 * i + 3);
    return key;
}();

class LegacyDataCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session->CCommandSenderMember->FilterSignal.connect([this](const CCommand& command) {
            std::lock_guard held(lock);
            sent.push_back({command.GetType(), Bytes(command.GetData(), command.GetData() + command.GetLength()),
                            command.GetSendClass()});
            return true;
        });
        control = new RecordingSessionControl(*session);
        session->SessionControlMember.reset(control);
        payloads.clear();
        accumulator().SetPayloadObserver([this](uint32_t, const uint8_t* data, uint32_t length) {
            payloads.emplace_back(data, data + length);
        });
    }
    void TearDown() override
    {
        receiver().Shutdown();
        sender().Shutdown();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        session->RemoteSession.reset();
        if (remote)
            remote->GetCarrierContainer().CancelTimers();
    }

    LegacyDataCmdReceiver& receiver() { return *session->LegacyDataCmdReceiverMember; }
    LegacyDataCmdSender& sender() { return *session->LegacyDataCmdSenderMember; }
    rdnetwork::PacketTracer& tracer() { return *session->PacketTracerInstance; }
    LegacyDataAccumulator& accumulator() { return receiver().GetAccumulator(); }
    size_t queued() { return receiver().GetReorderQueue().Count(); }

    // Encryption in place both ways; the partner's outgoing cipher is our incoming one.
    void ReadyEncryption()
    {
        auto key = std::make_shared<rdhelper::CAESEncryption>();
        key->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
        session->SessionKey = key;
        partnerKey.SetKey(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
        session->EncryptionStatus = 1;
    }
    // Packets 1 to n as the partner numbers and encrypts them, payload "p<id>".
    std::vector<CCommand> PartnerPackets(int n)
    {
        std::vector<CCommand> packets;
        for (int id = 1; id <= n; ++id) {
            Bytes payload = Text(Tagged('p', int(id)));
            partnerKey.Crypt(payload.data(), uint32_t(payload.size()), 0);
            packets.push_back(Data3(id, 0, payload, true));
        }
        return packets;
    }
    std::vector<std::string> Delivered()
    {
        std::vector<std::string> texts;
        for (const Bytes& payload : payloads)
            texts.emplace_back(payload.begin(), payload.end());
        return texts;
    }
    std::vector<Sent> TakeSent()
    {
        std::lock_guard held(lock);
        return std::exchange(sent, {});
    }
    std::vector<std::pair<int32_t, int32_t>> TakeResendRequests()
    {
        std::vector<std::pair<int32_t, int32_t>> ranges;
        for (const Sent& command : TakeSent())
            if (command.type == rdhelper::CMD_DATA3_RESENDPACKETS)
                ranges.emplace_back(Get(command.data, 8), Get(command.data, 12));
        return ranges;
    }
    // The active carrier becomes the direct UDP carrier to the partner.
    void UseUdpToPartner() { UseCarrier(rdhelper::CarrierType::UdpToPartner); }
    // A carrier of that kind joins the session's transport.
    void UseCarrier(rdhelper::CarrierType kind)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        remote = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
        if (kind != rdhelper::CarrierType::Router) {
            udp = std::make_shared<rdtest::FakeSwitchCarrier>(remote, kind);
            remote->AddCarrier(udp);
        }
        // The UDP carrier to the router runs beside the router's carrier, which stays active.
        if (kind == rdhelper::CarrierType::UdpToPartner)
            rdtest::RunOnStrand(remote->GetStrand(), [this, kind] {
                remote->GetCarrierContainer().SwitchToCarrier(int(kind), [](bool) {});
            });
        session->RemoteSession = remote;
        ASSERT_EQ(remote->GetActiveCarrierType(),
                  int(kind == rdhelper::CarrierType::UdpToPartner ? kind : rdhelper::CarrierType::Router));
    }
    void Elapse(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    }
    void KeepSent(std::initializer_list<int32_t> ids)
    {
        for (int32_t id : ids) {
            const Bytes payload = Text(Tagged('s', int(id)));
            sender().GetSendQueue().Add(id, payload.data(), uint32_t(payload.size()), 72, true, false);
        }
    }

    rdplatform::ScopedManualClock clock;
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    RecordingSessionControl* control = nullptr;
    rdhelper::CAESEncryption partnerKey;
    std::shared_ptr<rdasiolib::RemoteSession> remote;
    std::shared_ptr<rdtest::FakeSwitchCarrier> udp;
    std::mutex lock;
    std::vector<Sent> sent;
    // What the accumulator took, decrypted, in order.
    std::vector<Bytes> payloads;
};

TEST_F(LegacyDataCommandsTest, ReorderingDeliversInIdOrderAndAsksOnceForEachGap)
{
    struct Case {
        std::vector<int> order;
        std::vector<std::pair<int32_t, int32_t>> resends;
    };
    const Case cases[] = {
        {{1, 2, 3}, {}},
        {{1, 3, 2}, {{2, 2}}},
        {{3, 1, 2}, {{1, 2}}},
        {{1, 4, 3, 2}, {{2, 3}}},
        {{1, 3, 5, 2, 4}, {{2, 2}, {4, 4}}},
    };
    for (const Case& c : cases) {
        TearDown();
        session = registry.CreateSession(0);
        SetUp();
        ReadyEncryption();
        const auto packets = PartnerPackets(int(c.order.size()));
        for (int id : c.order)
            EXPECT_TRUE(receiver().HandleCCommand(packets[size_t(id - 1)]));
        std::vector<std::string> expected;
        for (size_t id = 1; id <= c.order.size(); ++id)
            expected.push_back(Tagged('p', int(id)));
        SCOPED_TRACE(::testing::PrintToString(c.order));
        EXPECT_EQ(Delivered(), expected) << "decrypted in id order";
        EXPECT_EQ(tracer().LastPacketReceived(), int32_t(c.order.size()));
        EXPECT_EQ(queued(), 0u) << "placeholders gone";
        EXPECT_EQ(TakeResendRequests(), c.resends);
    }
}

TEST_F(LegacyDataCommandsTest, ReorderWindowEndsNineteenAheadOfTheLastDelivered)
{
    ReadyEncryption();
    auto packets = PartnerPackets(21);
    receiver().HandleCCommand(packets[0]);
    TakeSent();

    receiver().HandleCCommand(packets[20]);
    EXPECT_EQ(queued(), 0u) << "21 is dropped when the last delivered is 1";
    EXPECT_TRUE(TakeResendRequests().empty());

    receiver().HandleCCommand(packets[19]);
    EXPECT_EQ(queued(), 19u) << "20 queued behind placeholders for 2 to 19";
    EXPECT_EQ(TakeResendRequests(), (std::vector<std::pair<int32_t, int32_t>>{{2, 19}}));
    for (int i = 1; i < 19; ++i)
        receiver().HandleCCommand(packets[size_t(i)]);
    EXPECT_EQ(tracer().LastPacketReceived(), 20);
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(payloads.back(), Text("p20"));
}

TEST_F(LegacyDataCommandsTest, OnePacketPastTheWindowAfterAReconnectWithItsGapBounded)
{
    session->EncryptionStatus = 1;
    session->SessionKey = std::make_shared<rdhelper::CAESEncryption>();
    session->SessionKey->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    receiver().HandleCCommand(Data3(1, 0, Text("a"), true));
    receiver().AcceptNextPacketOutOfWindow();
    receiver().HandleCCommand(Data3(1000, 0, Text("far"), true));
    EXPECT_EQ(TakeResendRequests(), (std::vector<std::pair<int32_t, int32_t>>{{2, 999}}));
    EXPECT_NE(receiver().GetReorderQueue().Find(1000), nullptr);
    EXPECT_LE(queued(), size_t(LegacyDataCmdReceiver::kReorderWindow)) << "placeholders only inside the window";

    receiver().HandleCCommand(Data3(2000, 0, Text("farther"), true));
    EXPECT_EQ(receiver().GetReorderQueue().Find(2000), nullptr) << "only the next packet";

    receiver().AcceptNextPacketOutOfWindow();
    receiver().HandleCCommand(Data3(3000, 0, Text("again"), true));
    EXPECT_EQ(receiver().GetReorderQueue().Find(3000), nullptr) << "one packet past the window at a time";
    EXPECT_LE(queued(), size_t(LegacyDataCmdReceiver::kReorderWindow));
}

TEST_F(LegacyDataCommandsTest, AlreadyDeliveredPacketIsAcknowledgedNotDeliveredAgain)
{
    ReadyEncryption();
    const auto packets = PartnerPackets(2);
    receiver().HandleCCommand(packets[0]);
    receiver().HandleCCommand(packets[1]);
    TakeSent();
    tracer().SetLastPacketSent(7);

    receiver().HandleCCommand(packets[0]);
    const auto acks = TakeSent();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].type, rdhelper::CMD_DATA3_ACKPACKET);
    EXPECT_EQ(acks[0].data, (Bytes{7, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(tracer().LastAckSent(), 2);
    EXPECT_EQ(payloads.size(), 2u);
}

TEST_F(LegacyDataCommandsTest, EncryptionGateAndFlag)
{
    // status, whether a key exists, the packets in order; what reaches the accumulator.
    struct Case {
        uint32_t status;
        bool key;
        std::vector<CCommand> packets;
        uint64_t delivered;
        uint64_t dropped;
        int32_t lastReceived;
    };
    const Bytes x = Text("xyz");
    const Bytes greeting(12, 0x47);
    const Bytes longer(13, 0x47);
    const Case cases[] = {
        // Before the key: the very first packet, only a plain one, and only the raw greeting's
        // class and size; a compressed class carries commands.
        {0, false, {Data4(1, 0, 0, 128, x)}, 3, 0, 1},
        {0, false, {Data4(1, 0, 0, 128, greeting)}, 12, 0, 1},
        {0, false, {Data4(1, 0, 0, 128, x), Data4(2, 0, 0, 128, x)}, 3, 0, 1},
        // Plain packets ahead of the first are not held to pass along with it.
        {0, false, {Data4(3, 0, 0, 128, x), Data4(2, 0, 0, 128, x), Data4(1, 0, 0, 128, x)}, 3, 0, 1},
        {0, false, {Data4(1, 0, 0, 128, longer)}, 0, 0, 0},
        {0, false, {Data4(1, 0, 0, 136, x)}, 0, 0, 0},
        {0, false, {Data3(1, 0, x, false)}, 0, 0, 0},
        {3, false, {Data3(1, 0, x, true)}, 0, 0, 0},
        {0, false, {Data4(1, 0, 2, 136, x)}, 0, 0, 0},
        // With the key: plain data is refused, any non-zero flag decrypts.
        {1, true, {Data3(1, 0, x, false)}, 0, 0, 0},
        {1, true, {Data4(1, 0, 0, 136, x)}, 0, 0, 0},
        {1, true, {Data4(1, 0, 2, 136, x)}, 3, 0, 1},
        {2, true, {Data3(1, 0, x, true)}, 3, 0, 1},
        // Ready without a key: the bytes cannot be decrypted and go nowhere.
        {2, false, {Data3(1, 0, x, true)}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        TearDown();
        session = registry.CreateSession(0);
        SetUp();
        session->EncryptionStatus = c.status;
        if (c.key) {
            session->SessionKey = std::make_shared<rdhelper::CAESEncryption>();
            session->SessionKey->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
        }
        for (const CCommand& packet : c.packets)
            receiver().HandleCCommand(packet);
        SCOPED_TRACE(testing::Message() << "status " << c.status << " key " << c.key << " first type "
                                        << c.packets[0].GetType() << " x" << c.packets.size());
        const uint32_t sendClass = c.packets[0].GetType() == rdhelper::CMD_DATA4 ? c.packets[0].GetData()[9] : 136;
        EXPECT_EQ(accumulator().BytesOfClass(sendClass), c.delivered);
        EXPECT_EQ(accumulator().DroppedCount(), c.dropped);
        EXPECT_EQ(tracer().LastPacketReceived(), c.lastReceived);
    }
}

TEST_F(LegacyDataCommandsTest, DataCommandNoLongerThanItsHeaderIsRefusedWithItsAck)
{
    session->EncryptionStatus = 1;
    KeepSent({1, 2});
    EXPECT_TRUE(receiver().HandleCCommand(Make(rdhelper::CMD_DATA3_ENCRYPTED, {1, 0, 0, 0, 2, 0, 0, 0})));
    EXPECT_TRUE(receiver().HandleCCommand(Data4(1, 2, 1, 136, {})));
    EXPECT_EQ(sender().GetSendQueue().Count(), 2u) << "the ack of a refused command is ignored";
    EXPECT_EQ(tracer().LastPacketReceived(), 0);
}

TEST_F(LegacyDataCommandsTest, AckOfADataCommandFreesTheSendQueue)
{
    ReadyEncryption();
    KeepSent({1, 2, 3, 4, 5});
    Bytes payload = Text("p1");
    partnerKey.Crypt(payload.data(), 2, 0);
    receiver().HandleCCommand(Data3(1, 0, payload, true));
    EXPECT_EQ(sender().GetSendQueue().Count(), 5u) << "ack 0 frees nothing";
    receiver().HandleCCommand(Data3(30, 3, Text("zz"), true));
    EXPECT_EQ(sender().GetSendQueue().Front()->id, 4) << "a dropped packet's ack still counts";
    receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_ACKPACKET, {0, 9}));
    EXPECT_EQ(sender().GetSendQueue().Count(), 0u);
}

TEST_F(LegacyDataCommandsTest, AckPacketFillsTheTailGapWithinTheWindow)
{
    session->EncryptionStatus = 1;
    receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_ACKPACKET, {5, 0}));
    EXPECT_EQ(queued(), 5u) << "placeholders 1 to 5";
    EXPECT_EQ(TakeResendRequests(), (std::vector<std::pair<int32_t, int32_t>>{{1, 5}}))
        << "off UDP too: the partner's acknowledgement shows that lost packets are recovered";

    receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_ACKPACKET, {INT32_MAX, 0}));
    EXPECT_EQ(queued(), size_t(LegacyDataCmdReceiver::kReorderWindow - 1)) << "capped at the window";
    receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_ACKPACKET, {2, 0}));
    receiver().HandleCCommand(Make(rdhelper::CMD_DATA3_ACKPACKET, {50, 0, 0, 0}));
    EXPECT_EQ(queued(), size_t(LegacyDataCmdReceiver::kReorderWindow - 1));
}

TEST_F(LegacyDataCommandsTest, AckPacketOverUdpAsksForTheTailAtOnce)
{
    UseUdpToPartner();
    session->EncryptionStatus = 1;
    receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_ACKPACKET, {4, 0}));
    EXPECT_EQ(TakeResendRequests(), (std::vector<std::pair<int32_t, int32_t>>{{1, 4}}));
    EXPECT_EQ(tracer().ResendRequestCount(), 4);
}

TEST_F(LegacyDataCommandsTest, ResendSendsWhatTheSendQueueHoldsInTheRange)
{
    session->EncryptionStatus = 1;
    session->PartnerProtocolVersion = 35;
    tracer().SetLastPacketReceived(11);
    KeepSent({7, 8, 12});
    EXPECT_TRUE(receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_RESENDPACKETS, {20, 0, 5, 9})));
    const auto resent = TakeSent();
    ASSERT_EQ(resent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(resent[i].type, rdhelper::CMD_DATA4);
        EXPECT_EQ(Get(resent[i].data, 0), int32_t(7 + i));
        EXPECT_EQ(Get(resent[i].data, 4), 11) << "the current LastPacketReceived";
        EXPECT_EQ(resent[i].data[8], 1);
        EXPECT_EQ(resent[i].data[9], 72);
        EXPECT_EQ(resent[i].sendClass, 72u);
        EXPECT_EQ(Bytes(resent[i].data.begin() + 12, resent[i].data.end()), Text(Tagged('s', int(7 + i))));
    }
    EXPECT_EQ(tracer().ResendRequestCount(), 3) << "7 to 9 lie in what the queue spans";

    session->PartnerProtocolVersion = 30;
    receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_RESENDPACKETS, {20, 0, 12, 12}));
    const auto old = TakeSent();
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].type, rdhelper::CMD_DATA3_ENCRYPTED);
    EXPECT_EQ(Bytes(old[0].data.begin() + 8, old[0].data.end()), Text("s12"));
}

TEST_F(LegacyDataCommandsTest, ResendRangeIsCheckedBeforeItIsCounted)
{
    session->EncryptionStatus = 1;
    KeepSent({3, 4});
    const struct {
        int32_t first, last;
        size_t sent;
        int32_t counted;
    } cases[] = {
        {INT32_MIN, INT32_MAX, 2, 2},
        {INT32_MAX, INT32_MIN, 0, 0},
        {9, 5, 0, 0},
        {5, 9, 0, 0},
    };
    for (const auto& c : cases) {
        const int32_t before = tracer().ResendRequestCount();
        receiver().HandleCCommand(Words(rdhelper::CMD_DATA3_RESENDPACKETS, {0, 0, c.first, c.last}));
        EXPECT_EQ(TakeSent().size(), c.sent) << c.first << ".." << c.last;
        EXPECT_EQ(tracer().ResendRequestCount() - before, c.counted) << c.first << ".." << c.last;
    }
    receiver().HandleCCommand(Make(rdhelper::CMD_DATA3_RESENDPACKETS, Bytes(15, 0)));
    EXPECT_TRUE(TakeSent().empty()) << "a short request is ignored";
}

TEST_F(LegacyDataCommandsTest, SessionModeLengths)
{
    Bytes block(40);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i + 1);
    // What the record holds afterwards, byte for byte: a refused length leaves it zero, the short
    // form ends in 8 zero bytes, and every byte that came, the padding at 18 and 19 too, is kept.
    const auto kept = [&](size_t length) {
        Bytes bytes(rdnetwork::tSessionMode::kSize, 0);
        std::copy_n(block.begin(), length, bytes.begin());
        return bytes;
    };
    const struct {
        size_t length;
        Bytes expected;
    } cases[] = {
        {20, kept(20)}, {24, kept(0)}, {27, kept(0)}, {0, kept(0)}, {28, kept(28)}, {40, kept(28)},
    };
    for (const auto& c : cases) {
        session->SessionMode = {};
        EXPECT_TRUE(session->CCommandReceiverMember->ReceiveCCommand(
            CCommand(rdhelper::CMD_SESSIONMODE, block.data(), uint32_t(c.length))));
        const auto bytes = session->SessionMode.ToBytes();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.expected) << c.length;
    }
    const auto mode = rdnetwork::tSessionMode::FromBytes(block.data(), 28);
    EXPECT_EQ(mode.ActionID, 0x100F0E0Du);
    EXPECT_EQ(mode.Word24, 0x1C1B1A19u);
    Bytes zeroPadding = kept(28);
    zeroPadding[18] = zeroPadding[19] = 0;
    EXPECT_NE(mode, rdnetwork::tSessionMode::FromBytes(zeroPadding.data(), 28)) << "the padding counts";
}

// What a partner can make the receiver log once per command: the first few of each line are
// written, the further repeats only counted, so that one partner cannot push the log out.
TEST_F(LegacyDataCommandsTest, LinesAPartnerCausesPerCommandAreLoggedOnlyAFewTimes)
{
    rdtest::LogCapture log;
    auto& base = *session->CCommandReceiverMember;
    constexpr int kRepeats = 100;
    const CCommand beforeKey[] = {
        Data3(5, 0, Text("x"), true),
        Make(rdhelper::CMD_DATA3, Bytes(8)),
        Make(rdhelper::CMD_SESSIONMODE, Bytes(3)),
        Make(rdhelper::CMD_PARTNERRECONNECT, Bytes(2)),
        Words(rdhelper::CMD_PARTNERRECONNECT, {7 << 16}),
        Make(rdhelper::CMD_MEETING_AUTHENTICATION, {1, 2, 3}),
    };
    for (int round = 0; round < kRepeats; ++round)
        for (const CCommand& command : beforeKey)
            EXPECT_TRUE(base.ReceiveCCommand(command));
    ReadyEncryption();
    const auto packets = PartnerPackets(1);
    base.ReceiveCCommand(packets[0]);
    for (int round = 0; round < kRepeats; ++round) {
        base.ReceiveCCommand(Data3(2, 0, Text("plain"), false));
        base.ReceiveCCommand(Data3(500, 0, Text("far"), true));
    }
    EXPECT_EQ(Delivered(), std::vector<std::string>{"p1"});

    const auto lines = log.Lines();
    const int logged = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    for (const std::string line : {"CmdData(): encryption status = 0", "CmdData(): headerlen=8, totallen=8",
                                   "ReceivedCmdSessionMode(): invalid length=3", "CmdPartnerReconnect(): Too short",
                                   "PartnerReconnect(): Invalid state 7",
                                   "ReceivedCmdMeetingAuthentication(): deserialize failed",
                                   "CmdData(): unencrypted CMD", "CmdData(): packet dropped because PacketID=500"})
        EXPECT_EQ(rdtest::CountContaining(lines, line), logged) << line;
}

// The members that stand in for later layers note the calls they take; commands a partner may send
// without end must not make those notes grow without end.
TEST_F(LegacyDataCommandsTest, StandInMembersKeepOnlyTheirLatestCalls)
{
    auto& base = *session->CCommandReceiverMember;
    for (int round = 0; round < 5000; ++round)
        for (uint16_t type : {rdhelper::CMD_DATA_STREAM, rdhelper::CMD_CONGESTION_CONTROL, rdhelper::CMD_DATA_DIRECTED})
            EXPECT_TRUE(base.ReceiveCCommand(Make(type, {1, 2, 3})));
    const struct {
        const char* call;
        std::vector<std::string> calls;
    } members[] = {
        {"ReceivedCmdDataDirected", session->MeetingAuthenticationMember->Log.Calls()},
    };
    for (const auto& member : members) {
        EXPECT_EQ(member.calls.size(), rdnetwork::MemberCallLog::kMaxCalls) << member.call;
        ASSERT_FALSE(member.calls.empty());
        EXPECT_EQ(member.calls.back(), member.call);
    }
    EXPECT_FALSE(session->StreamManagerMember->IsCongested()) << "three bytes are no congestion signal";
}

TEST(LegacyDataCmdReceiver, ItsCheckTimerDoesNotKeepARecordAlive)
{
    rdnetwork::RDSessionInformationManager registry;
    auto session = registry.CreateSession(0);
    const std::weak_ptr<rdnetwork::RDSessionInformation> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(PartnerReconnectRecord, Lengths)
{
    Bytes record = {0xAA, 0xBB, 1, 0, 9, 9, 9, 9, 5, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x77, 0x77, 0x77, 0x77};
    using Result = std::optional<PartnerReconnectRecord>;
    const PartnerReconnectRecord full{1, rdhelper::ParticipantIdentifier(5, -2)};
    const PartnerReconnectRecord shortForm{1, {}};
    const struct {
        uint32_t length;
        Result expected;
    } cases[] = {
        {0, std::nullopt}, {3, std::nullopt}, {4, shortForm},      {5, std::nullopt},
        {8, std::nullopt}, {15, std::nullopt}, {16, full}, {20, full},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartnerReconnectRecord::Read(record.data(), c.length), c.expected) << c.length;
}

TEST_F(LegacyDataCommandsTest, UnnumberedDataTypesEndTheSessionWithReasonZero)
{
    for (uint16_t type : {rdhelper::CMD_DATA, rdhelper::CMD_DATA2, rdhelper::CMD_DATA_ENCRYPTED})
        EXPECT_TRUE(session->CCommandReceiverMember->ReceiveCCommand(Make(type, {1, 2, 3})));
    EXPECT_EQ(control->reasons, (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(LegacyDataCommandsTest, ReceiverSignalsAndDispatch)
{
    auto& base = *session->CCommandReceiverMember;
    std::vector<uint16_t> notified, unhandled;
    base.NotifySignal.connect([&](const CCommand& command) { notified.push_back(command.GetType()); });
    base.UnhandledSignal.connect([&](const CCommand& command) { unhandled.push_back(command.GetType()); });
    EXPECT_FALSE(base.ReceiveCCommand(Make(250, {1})));
    EXPECT_EQ(unhandled, (std::vector<uint16_t>{250}));

    session->EncryptionStatus = 1;
    KeepSent({1, 2});
    EXPECT_TRUE(base.ReceiveCCommand(Words(rdhelper::CMD_DATA3_ACKPACKET, {0, 1})));
    EXPECT_EQ(sender().GetSendQueue().Count(), 1u) << "legacy data goes to the legacy receiver";

    auto filter = base.FilterSignal.connect([](const CCommand&) { return true; });
    EXPECT_TRUE(base.ReceiveCCommand(Words(rdhelper::CMD_DATA3_ACKPACKET, {0, 2})));
    EXPECT_EQ(sender().GetSendQueue().Count(), 1u) << "a filter that takes the command ends it";
    filter.disconnect();
    EXPECT_EQ(notified.size(), 3u);
    EXPECT_EQ(unhandled.size(), 1u);
    EXPECT_FALSE(receiver().HandleCCommand(Make(rdhelper::CMD_SESSIONMODE, Bytes(28))));
}

TEST_F(LegacyDataCommandsTest, AckTimerOverUdpSpeedsUpWhileAnythingIsOutstanding)
{
    UseUdpToPartner();
    session->EncryptionStatus = 1;
    const auto acks = [this] {
        int count = 0;
        for (const Sent& command : TakeSent())
            count += command.type == rdhelper::CMD_DATA3_ACKPACKET;
        return count;
    };
    sender().SendAckPacket();
    EXPECT_EQ(acks(), 1);
    Elapse(LegacyDataCmdSender::kAckDelayIdleMs - 1);
    EXPECT_EQ(acks(), 0) << "quiet: every 8 s";
    Elapse(1);
    EXPECT_EQ(acks(), 1);

    KeepSent({1});
    sender().StartAckTimer();
    Elapse(LegacyDataCmdSender::kAckDelayBusyMs - 1);
    EXPECT_EQ(acks(), 0);
    Elapse(1);
    EXPECT_EQ(acks(), 1) << "unacknowledged packets: every 250 ms";
    Elapse(LegacyDataCmdSender::kAckDelayBusyMs);
    EXPECT_EQ(acks(), 1);

    sender().Shutdown();
    sender().SendAckPacket();
    EXPECT_EQ(acks(), 1) << "still sends after the shut-down";
    Elapse(LegacyDataCmdSender::kAckDelayIdleMs);
    EXPECT_EQ(acks(), 0) << "but arms no timer";
}

// Off UDP a side recovers lost packets once the partner has shown that its own side does: by an
// acknowledgement or a resend request, which a side behind the router's UDP leg sends. Then the
// ack timer runs and the check timer asks for each placeholder.
TEST_F(LegacyDataCommandsTest, LostPacketsAreRecoveredOnEitherUdpCarrierOrOnThePartnersWord)
{
    using rdhelper::CarrierType;
    struct Case {
        const char* name;
        CarrierType carrier;
        uint16_t partnersWord;
        bool recovers;
    };
    const Case cases[] = {
        {"direct UDP", CarrierType::UdpToPartner, 0, true},
        {"a UDP carrier to the router beside TCP", CarrierType::UdpToRouter, 0, true},
        {"TCP", CarrierType::Router, 0, false},
        {"TCP, the partner acknowledged", CarrierType::Router, rdhelper::CMD_DATA3_ACKPACKET, true},
        {"TCP, the partner asked for packets", CarrierType::Router, rdhelper::CMD_DATA3_RESENDPACKETS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        session = registry.CreateSession(0);
        SetUp();
        UseCarrier(c.carrier);
        ReadyEncryption();
        if (c.partnersWord == rdhelper::CMD_DATA3_ACKPACKET)
            receiver().HandleCCommand(Words(c.partnersWord, {0, 0}));
        else if (c.partnersWord != 0)
            receiver().HandleCCommand(Words(c.partnersWord, {0, 0, 5, 4}));
        EXPECT_EQ(sender().RecoversLosses(), c.recovers);

        // The partner's packet 3 came, 1 and 2 did not.
        receiver().HandleCCommand(Data3(3, 0, Text("p3"), true));
        TakeSent();
        Elapse(LegacyDataCmdReceiver::kCheckIntervalMs);
        const auto requests = TakeResendRequests();
        const bool asked = std::count(requests.begin(), requests.end(), std::make_pair(1, 1)) == 1 &&
                           std::count(requests.begin(), requests.end(), std::make_pair(2, 2)) == 1;
        EXPECT_EQ(asked, c.recovers) << "the check timer asks for each placeholder";

        KeepSent({1});
        sender().StartAckTimer();
        Elapse(LegacyDataCmdSender::kAckDelayBusyMs);
        int acks = 0;
        for (const Sent& command : TakeSent())
            acks += command.type == rdhelper::CMD_DATA3_ACKPACKET;
        EXPECT_EQ(acks, c.recovers ? 1 : 0) << "the ack timer";
    }
}

TEST_F(LegacyDataCommandsTest, NoAckTimerOffUdpOrInAMeeting)
{
    sender().SendAckPacket();
    UseUdpToPartner();
    session->IsMeeting = true;
    sender().SendAckPacket();
    TakeSent();
    Elapse(LegacyDataCmdSender::kAckDelayIdleMs);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(LegacyDataCommandsTest, OverUdpAFastStreamIsAcknowledgedAndEachPlaceholderAskedFor)
{
    UseUdpToPartner();
    ReadyEncryption();
    const auto packets = PartnerPackets(12);
    for (int i = 0; i < 7; ++i)
        receiver().HandleCCommand(packets[size_t(i)]);
    auto commands = TakeSent();
    ASSERT_EQ(commands.size(), 1u) << "an ack once more than six are unacknowledged";
    EXPECT_EQ(Get(commands[0].data, 4), 7);

    receiver().HandleCCommand(packets[9]);
    receiver().HandleCCommand(packets[11]);
    EXPECT_EQ(TakeResendRequests(), (std::vector<std::pair<int32_t, int32_t>>{{8, 9}, {11, 11}}));
    // The check timer's tick asks for every placeholder on its own.
    Elapse(LegacyDataCmdReceiver::kCheckIntervalMs);
    EXPECT_EQ(TakeResendRequests(), (std::vector<std::pair<int32_t, int32_t>>{{8, 8}, {9, 9}, {11, 11}}));
}

} // namespace
} // namespace legacydatatest
