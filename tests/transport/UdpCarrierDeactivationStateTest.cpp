#include "transport/UdpCarrierDeactivationState.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "network/CommandHandlerRouting.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ReceivedUdpCommand.h"
#include "support/StreamCarrierLoopback.h"
#include "support/StrandWork.h"
#include "transport/CarrierContainer.h"
#include "transport/RemoteSession.h"
#include "transport/UdpFlushSendBuffer.h"
#include "transport/UnacknowledgedBufferCollector.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using rdasiolib::RemoteSession;
using rdasiolib::UdpCarrierDeactivationState;
using rdasiolib::UdpPacketNumber;
using rdasiolib::UdpSendCache;
using rdasiolib::UnacknowledgedBufferCollector;
using rdhelper::CarrierType;
using rdhelper::CCommand;
using rdtest::FakeSwitchCarrier;
using rdtest::ReceivedUdpCommand;
using Bytes = ReceivedUdpCommand::Bytes;

// A command's frame as the carriers write it: its type tells the commands apart, its payload is
// `size` bytes of the type.
Bytes Frame(uint8_t type, std::size_t size)
{
    const Bytes payload(size, type);
    Bytes frame;
    CCommand(type, payload.data(), uint32_t(payload.size())).WriteV1ToBuffer(frame);
    return frame;
}

std::shared_ptr<ReceivedUdpCommand> Packet(uint8_t type, std::size_t size, uint32_t number)
{
    auto packet = ReceivedUdpCommand::Make(Frame(type, size));
    packet->SetPacketNumber({number, number == 0});
    return packet;
}

// What a session's command handler was given: type, payload bytes all equal to the type, carrier.
class RecordingHandler : public rdtest::FakeCommandHandler {
public:
    using FakeCommandHandler::FakeCommandHandler;
    struct Got {
        uint16_t type;
        uint32_t length;
        bool intact;
        CarrierType carrier;
    };

    void ProcessRoutedData(const CCommand& command, CarrierType carrier) override { Note(command, carrier); }
    void CmdDataStream(const CCommand& command) override { Note(command, CarrierType::None); }
    std::vector<Got> Received() const
    {
        std::lock_guard held(m_Lock);
        return m_Got;
    }

private:
    void Note(const CCommand& command, CarrierType carrier)
    {
        bool intact = true;
        for (uint32_t i = 0; i < command.GetLength(); ++i)
            intact = intact && command.GetData()[i] == uint8_t(command.GetType());
        std::lock_guard held(m_Lock);
        m_Got.push_back({command.GetType(), command.GetLength(), intact, carrier});
    }
    mutable std::mutex m_Lock;
    std::vector<Got> m_Got;
};

// A UDP carrier stand-in whose deactivation state is filled from a collector the test prepares,
// as the carrier fills it from its connection: the unacknowledged packets with their handlers,
// the receive position and the packets delivered out of order after it.
class CollectingUdpCarrier : public FakeSwitchCarrier {
public:
    explicit CollectingUdpCarrier(const std::shared_ptr<RemoteSession>& session)
        : FakeSwitchCarrier(session, rdhelper::CarrierType::UdpToPartner)
    {
    }

    std::shared_ptr<UdpSendCache> cache = UdpSendCache::Create(UdpSendCache::kFlowControlCapacity);
    UdpPacketNumber receivePosition{0, true};
    std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>> pending;
    std::vector<uint32_t> deliveredOutOfOrder;

protected:
    std::shared_ptr<rdasiolib::CarrierDeactivationState> CreateCarrierDeactivationState() override
    {
        return std::make_shared<UdpCarrierDeactivationState>(rdhelper::CarrierType::UdpToPartner);
    }
    void FillOwnCarrierDeactivationState(const std::shared_ptr<rdasiolib::CarrierDeactivationState>& state,
                                         DeactivationCompletion completion,
                                         const std::shared_ptr<rdasiolib::IConnection>& connection) override
    {
        if (const auto udp = std::dynamic_pointer_cast<UdpCarrierDeactivationState>(state)) {
            UnacknowledgedBufferCollector collector(cache->Snapshot(), receivePosition);
            collector.AddPendingBuffers(pending);
            udp->TakeCollector(collector);
            udp->AddDeliveredIds(deliveredOutOfOrder);
        }
        Carrier::FillOwnCarrierDeactivationState(state, std::move(completion), connection);
    }
};

// One end: a session with a Router carrier and the UDP carrier to the partner, which is active.
struct End {
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<FakeSwitchCarrier> router;
    std::shared_ptr<CollectingUdpCarrier> udp;
    RecordingHandler* handler = nullptr;
};

class UdpFlushTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (End* end : {&a, &b})
            if (end->session) {
                On(*end, [&] { end->router->m_OnQueued = nullptr; });
                end->session->GetCarrierContainer().CancelTimers();
            }
        Settle();
        a = {};
        b = {};
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }

    static End MakeEnd()
    {
        End end;
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [&end](RemoteSession& made) {
            auto handler = std::make_unique<RecordingHandler>(made);
            end.handler = handler.get();
            return handler;
        };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        end.session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        end.router = std::make_shared<FakeSwitchCarrier>(end.session, CarrierType::Router);
        end.udp = std::make_shared<CollectingUdpCarrier>(end.session);
        end.session->AddCarrier(end.router);
        end.session->AddCarrier(end.udp);
        return end;
    }
    // The flush commands the Router carrier of `from` queues reach `to` as routed data does.
    static void Link(End& from, End& to)
    {
        from.router->m_OnQueued = [weak = std::weak_ptr<RemoteSession>(to.session)](const CCommand& command) {
            const auto peer = weak.lock();
            if (peer && command.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER)
                peer->GetStrand().Post([peer, command] { peer->ProcessFlushCommand(command); });
        };
    }
    void On(End& end, const std::function<void()>& work) { rdtest::RunOnStrand(end.session->GetStrand(), work); }
    void Settle()
    {
        for (int round = 0; round < 6; ++round)
            for (End* end : {&a, &b})
                if (end->session)
                    rdtest::SettleStrand(end->session->GetStrand());
    }
    void SwitchTo(End& end, CarrierType type)
    {
        bool done = false;
        On(end, [&] { end.session->GetCarrierContainer().SwitchToCarrier(int(type), [&](bool ok) { done = ok; }); });
        Settle();
        ASSERT_TRUE(done);
    }
    static std::vector<uint16_t> Types(const std::vector<RecordingHandler::Got>& got)
    {
        std::vector<uint16_t> types;
        for (const auto& entry : got) {
            EXPECT_TRUE(entry.intact) << entry.type;
            types.push_back(entry.type);
        }
        return types;
    }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    End a = MakeEnd();
    End b = MakeEnd();
};

TEST_F(UdpFlushTest, AtTheFallBackEachSideGetsEveryCommandTheOtherHadNotConfirmedOnceAndEveryHandlerFiresOnce)
{
    Link(a, b);
    Link(b, a);
    SwitchTo(a, CarrierType::UdpToPartner);
    SwitchTo(b, CarrierType::UdpToPartner);

    // A had sent 1..12 (4000 bytes each: more than one flush command holds) and had one data-stream
    // command not yet handed to its connection; B had everything up to 4 and 6 out of order.
    rdtest::HandlerCounts done, acked;
    for (uint8_t i = 1; i <= 12; ++i) {
        auto packet = Packet(uint8_t(114 + i), 4000, i);
        packet->SetHandlers(done.Make(), acked.Make());
        a.udp->cache->Add(packet);
    }
    auto waiting = Packet(rdhelper::CMD_DATA_STREAM, 20, 0);
    waiting->SetHandlers(done.Make(), {});
    a.udp->pending = {waiting, Packet(rdhelper::CMD_UDP_HEARTBEAT, 0, 0)};
    b.udp->receivePosition = {4, false};
    b.udp->deliveredOutOfOrder = {6};
    // B had sent 1..3 to A, which had only 1. A's flush reaches B before B switches: reading it
    // must leave B's own packets their handlers.
    rdtest::HandlerCounts bDone, bAcked;
    for (uint8_t i = 1; i <= 3; ++i) {
        auto packet = Packet(uint8_t(90 + i), 10, i);
        packet->SetHandlers(bDone.Make(), bAcked.Make());
        b.udp->cache->Add(packet);
    }
    a.udp->receivePosition = {1, false};

    SwitchTo(a, CarrierType::Router);
    SwitchTo(b, CarrierType::Router);

    std::vector<uint16_t> flushTypes;
    On(a, [&] {
        for (const auto& queued : a.router->m_Queued)
            if (queued.command.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER) {
                flushTypes.push_back(queued.command.GetType());
                EXPECT_LE(rdhelper::ReadLittleEndian<uint16_t>(queued.command.GetData() + 2),
                          rdasiolib::FlushSendBuffer::kMaxSerializedSize);
            }
    });
    EXPECT_EQ(flushTypes.size(), 2u);
    EXPECT_EQ(Types(b.handler->Received()),
              (std::vector<uint16_t>{119, 121, 122, 123, 124, 125, 126, rdhelper::CMD_DATA_STREAM}));
    EXPECT_EQ(Types(a.handler->Received()), (std::vector<uint16_t>{92, 93}));
    for (const auto& got : b.handler->Received())
        if (got.type != rdhelper::CMD_DATA_STREAM)
            EXPECT_EQ(got.carrier, CarrierType::UdpToPartner);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ignore globalID"), 5 + 1);

    // The senders hear of their commands only when the partner has the whole flush.
    EXPECT_EQ(done[0].calls, 0);
    On(a, [&] { a.router->Answer({}); });
    On(b, [&] { b.router->Answer({}); });
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    Settle();
    for (const rdtest::HandlerCounts* counts : {&done, &acked, &bDone, &bAcked}) {
        EXPECT_TRUE(counts->AllCalledOnce());
        for (std::size_t i = 0; i < counts->Size(); ++i)
            EXPECT_EQ((*counts)[i].code, 0) << i;
    }
    // An acknowledgement that still comes over UDP finds the handlers gone with the flush.
    a.udp->cache->AcknowledgeUpTo(12);
    EXPECT_TRUE(acked.AllCalledOnce());

    // A second switch away from the same state hands nothing over again.
    On(a, [&] { a.router->m_Queued.clear(); });
    SwitchTo(a, CarrierType::UdpToPartner);
    a.udp->cache->Clear();
    a.udp->pending.clear();
    SwitchTo(a, CarrierType::Router);
    EXPECT_EQ(Types(b.handler->Received()).size(), 8u);
}

TEST_F(UdpFlushTest, AFlushTheNewCarrierRefusesInPartFailsEveryCollectedHandlerOnce)
{
    rdtest::HandlerCounts done, acked;
    for (uint8_t i = 1; i <= 12; ++i) {
        auto packet = Packet(uint8_t(114 + i), 4000, i);
        packet->SetHandlers(done.Make(), acked.Make());
        a.udp->cache->Add(packet);
    }
    SwitchTo(a, CarrierType::UdpToPartner);
    // The first flush command is answered with success, the second is refused.
    a.router->m_OnQueued = [this, count = 0](const CCommand& command) mutable {
        if (command.GetType() == rdhelper::CMD_UDP_FLUSHSENDBUFFER && ++count == 1)
            a.router->SendCmd(rdtest::Command(rdhelper::CMD_ENDSESSION), {}, {});
    };
    SwitchTo(a, CarrierType::Router);
    On(a, [&] { a.router->Answer({}); });
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    Settle();
    EXPECT_TRUE(done.AllCalledOnce());
    EXPECT_TRUE(acked.AllCalledOnce());
    EXPECT_NE(done[0].code, 0);
    EXPECT_NE(acked[11].code, 0);
}

// The receiving side's state kept after its UDP carrier went, with everything up to 10 received.
class UdpFlushReceiptTest : public UdpFlushTest {
protected:
    void SetUp() override
    {
        UnacknowledgedBufferCollector collector(nullptr, {10, false});
        state->TakeCollector(collector);
    }
    void Receive(const CCommand& command)
    {
        On(b, [&] { state->ProcessRemoteDeactivationState(std::make_shared<CCommand>(command), b.session); });
    }
    // The routed-data type of the command a test packet numbered `id` carries.
    static uint8_t TypeOf(uint32_t id) { return uint8_t(90 + id % 30); }
    // A flush of packets numbered `ids`, of one-byte commands.
    static CCommand Flush(const std::vector<uint32_t>& ids, bool last = true)
    {
        std::vector<uint8_t> frames;
        for (const uint32_t id : ids) {
            const Bytes frame = Frame(TypeOf(id), 1);
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        return rdasiolib::MakeFlushSendBufferCmd(ids, frames, last);
    }
    static CCommand Payload(Bytes bytes)
    {
        return CCommand(rdhelper::CMD_UDP_FLUSHSENDBUFFER, bytes.data(), uint32_t(bytes.size()));
    }
    static Bytes Header(uint16_t headerSize, uint16_t serialized, uint32_t count)
    {
        Bytes bytes(12, 0);
        rdhelper::WriteLittleEndian<uint16_t>(bytes.data(), headerSize);
        rdhelper::WriteLittleEndian<uint16_t>(bytes.data() + 2, serialized);
        rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 4, count);
        return bytes;
    }

    std::shared_ptr<UdpCarrierDeactivationState> state =
        std::make_shared<UdpCarrierDeactivationState>(rdhelper::CarrierType::UdpToPartner);
};

TEST_F(UdpFlushReceiptTest, BadFlushCommandsAreCountedAndDroppedAndTheSessionGoesOn)
{
    Bytes shortIds = Header(12, 8, 2);
    shortIds.resize(20, 0);
    Bytes overlong = Header(12, 400, 0);
    overlong.resize(40, 0);
    const CCommand moreIdsThanCommands = [] {
        Bytes bytes = Header(12, 4 * 3 + 6, 3);
        for (const uint32_t id : {11u, 12u, 13u})
            rdtest::AppendU32(bytes, id);
        const Bytes frame = Frame(TypeOf(11), 1);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return Payload(bytes);
    }();
    struct Row {
        const char* name;
        CCommand command;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"one byte", Payload({12}), "length < sizeof(uint16_t)"},
        {"header size beyond the payload", Payload(Header(40, 0, 0)), "length < headerSize"},
        {"short header", Payload(Bytes{4, 0, 0, 0}), "length < serializedBufferSize"},
        {"ids beyond the payload", Payload(Header(12, 0, 100)), "length < globalIDs"},
        {"ids beyond the serialized part", Payload(shortIds), "length < serializedBufferSize"},
        {"serialized part beyond the payload", Payload(overlong), "length < serializedBufferSize"},
        {"more ids than commands", moreIdsThanCommands, "globalIDs.size() != #parsed ccmds"},
    };
    uint32_t rejected = 0;
    for (const Row& row : rows) {
        Receive(row.command);
        EXPECT_EQ(state->GetRejectedFlushCount(), ++rejected) << row.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), row.message), 1) << row.name;
    }
    // What the last one parsed stays delivered; a good flush after all of them is delivered.
    Receive(Flush({12, 13}));
    EXPECT_EQ(Types(b.handler->Received()), (std::vector<uint16_t>{TypeOf(11), TypeOf(12), TypeOf(13)}));
    EXPECT_EQ(state->GetRejectedFlushCount(), rejected);
}

TEST_F(UdpFlushReceiptTest, OnlyPacketsAfterTheReceivePositionAreDeliveredAndEachOnlyOnce)
{
    Receive(Flush({9, 10, 11, 12}, false));
    Receive(Flush({12, 13}));
    // Across the wrap of the numbers, from a position near its end.
    auto wrapped = std::make_shared<UdpCarrierDeactivationState>(rdhelper::CarrierType::UdpToPartner);
    UnacknowledgedBufferCollector collector(nullptr, {0xFFFFFFFE, false});
    wrapped->TakeCollector(collector);
    On(b, [&] {
        wrapped->ProcessRemoteDeactivationState(std::make_shared<CCommand>(Flush({0xFFFFFFFE, 0xFFFFFFFF, 0, 1})),
                                               b.session);
    });
    EXPECT_EQ(Types(b.handler->Received()),
              (std::vector<uint16_t>{TypeOf(11), TypeOf(12), TypeOf(13), TypeOf(0xFFFFFFFF), TypeOf(0), TypeOf(1)}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ignore globalID"), 4);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "partner successfully flushed UDP send buffer"), 2);
    EXPECT_EQ(state->GetRejectedFlushCount(), 0u);
}

// While the UDP carrier is still filed each partner flush is read by a state captured afresh;
// the session's record of what earlier flushes delivered must still hold, so the same flush
// arriving twice (a partner's repeat, or anyone who reaches the router carrier) delivers once.
TEST_F(UdpFlushReceiptTest, AFlushRepeatedWhileTheUdpCarrierIsFiledDeliversItsCommandsOnce)
{
    b.udp->receivePosition = {10, false};
    for (int repeat = 0; repeat < 2; ++repeat)
        On(b, [&] { b.session->ProcessFlushCommand(Flush({11, 12})); });
    Settle();
    EXPECT_EQ(Types(b.handler->Received()), (std::vector<uint16_t>{TypeOf(11), TypeOf(12)}));
}

// A partner that repeats a bad flush command gets only a few lines logged, beside a filed UDP
// carrier (each flush read by a state of its own) and with no UDP carrier at all.
TEST_F(UdpFlushReceiptTest, ARepeatedBadFlushIsLoggedOnlyAFewTimes)
{
    constexpr int kRepeats = 50;
    for (int i = 0; i < kRepeats; ++i)
        On(b, [&] { b.session->ProcessFlushCommand(Payload({12})); });
    Settle();
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "length < sizeof(uint16_t)"), 10);

    On(a, [&] { a.session->RemoveCarrier(CarrierType::UdpToPartner, nullptr, false); });
    Settle();
    ASSERT_EQ(a.session->GetCarrierByIndex(uint32_t(CarrierType::UdpToPartner)), nullptr);
    for (int i = 0; i < kRepeats; ++i)
        On(a, [&] { a.session->ProcessFlushCommand(Payload({12})); });
    Settle();
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "no carrier deactivation state"), 10);
}

// Read as another flush, a flushed command of type 113 would nest one call per level: a single
// routed command of nested flushes would run the stack out.
TEST(UdpFlushNestingTest, AFlushInsideAFlushIsNotReadAsAnotherFlush)
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](RemoteSession& made) {
        return std::make_unique<rdnetwork::CommandHandlerRouting>(made);
    };
    factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
    const auto session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
    const auto udp = std::make_shared<CollectingUdpCarrier>(session);
    session->AddCarrier(udp);
    rdtest::LogCapture log;

    // Each level wraps the one below as the only flushed command, numbered 1.
    CCommand nested(rdhelper::CMD_UDP_FLUSHSENDBUFFER);
    int levels = 0;
    for (;;) {
        Bytes frame;
        nested.WriteV1ToBuffer(frame);
        if (frame.size() + 40 > 32768)
            break;
        nested = rdasiolib::MakeFlushSendBufferCmd({1}, frame, true);
        ++levels;
    }
    ASSERT_GT(levels, 1000);
    rdtest::RunOnStrand(session->GetStrand(), [&] { session->ProcessFlushCommand(nested); });
    rdtest::SettleStrand(session->GetStrand());
    // Only the outer flush is read as one; the one inside it is dropped.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "partner successfully flushed UDP send buffer"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "drop flush command flushed"), 1);
    session->GetCarrierContainer().CancelTimers();
}

} // namespace
