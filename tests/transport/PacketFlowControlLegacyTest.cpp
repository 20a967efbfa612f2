/*
 * Checks a flow control and a loss control that let traffic pass untouched: sending is always
 * allowed, and no packet is numbered, cached or acknowledged. The two halves are linked to each
 * other and share one strand, and the flow half reports through two signals, one asking for the
 * next send and one announcing room. The fixture counts both signals, so a test can tell a signal
 * that fired from an answer that was merely returned. Start comes before linking, and both halves
 * must be shut down before the pair can be freed.
 */
#include "transport/PacketFlowControlLegacy.h"

#include "core/CCommand.h"
#include "ipc/CStrand.h"
#include "support/FakeUdpCmdBuffer.h"
#include "support/LogCapture.h"
#include "transport/UdpSendCache.h"
#include "transport/PacketLossControlLegacy.h"
#include "transport/UdpSendPath.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using rdasiolib::PacketFlowControlLegacy;
using rdasiolib::PacketLossControlBase;
using rdasiolib::PacketLossControlLegacy;
using rdasiolib::UdpPacketNumber;
using rdasiolib::UdpSendPath;
using rdtest::FakeUdpCmdBuffer;

namespace {

// Little-endian 32-bit words 12, 1 and 9. Read as a range, 1 to 9 covers packet 4, which the test
// below hands in, so a half that had kept it would have something to resend.
const uint8_t kRange[] = {12, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0};

// A packet that must be acknowledged, under the number.
std::shared_ptr<FakeUdpCmdBuffer> Numbered(uint32_t number)
{
    // The false beside the number marks it as set; {0, true} is how these tests write "no number".
    return FakeUdpCmdBuffer::Make("A", 10,
                                  {.deliveryFlags = rdasiolib::IUdpCmdBuffer::kSequenced, .number = {number, false}});
}

// The legacy pair as a connection's transmission control holds it, started and linked.
struct LegacyFixture {
    // Declaration order matters: the strand is built on the service and both halves hold a pointer
    // to the strand, so they are declared after it and destroyed before it.
    boost::asio::io_context service;
    rdhelper::CStrand strand{service};
    std::shared_ptr<PacketFlowControlLegacy> flow = std::make_shared<PacketFlowControlLegacy>(&strand);
    std::shared_ptr<PacketLossControlLegacy> loss = std::make_shared<PacketLossControlLegacy>(&strand);
    int sends = 0;
    int resumes = 0;

    LegacyFixture()
    {
        loss->Start();
        flow->Start();
        flow->SetLossControlAccess(loss);
        loss->SetFlowControlAccess(flow->shared_from_this());
        // Both slots capture this, so the fixture must stay where it was built, and the signals
        // must be cut before the counters go.
        flow->ConnectSendNext([this] { ++sends; });
        flow->ConnectRoomAvailable([this] { ++resumes; });
    }
    // The started pair holds itself alive until both halves are shut down, as the connection's
    // close does.
    ~LegacyFixture()
    {
        loss->Stop();
        flow->Shutdown();
    }
};

} // namespace

TEST(PacketFlowControlLegacyTest, NeverHoldsSendingBack)
{
    LegacyFixture f;
    // The count has to rise with each call: the signal belongs to the call itself, not to a change
    // from full to free.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(f.flow->CanSend());
        EXPECT_EQ(f.sends, i);  // the send was asked for before the answer
    }
    EXPECT_EQ(f.resumes, 0);
    EXPECT_EQ(f.flow->GetStrand(), &f.strand);
}

TEST(PacketFlowControlLegacyTest, ASendLoopSendsEveryNormalEntryInOneRun)
{
    LegacyFixture f;
    std::vector<std::string> socket;
    UdpSendPath path([&](const auto& buffer, auto) {
        socket.push_back(static_cast<const FakeUdpCmdBuffer&>(*buffer).name);
    });
    path.SetFlowControl(f.flow);
    // Adds a second slot beside the fixture's counter, so a CanSend() made during the run leads
    // back into the path for the next entry.
    f.flow->ConnectSendNext([&] { path.SendNext(); });
    for (const char* name : {"1", "2", "3", "4", "5"})
        path.AddToSendQueue({FakeUdpCmdBuffer::Make(name), {}});

    path.SendQueuedData();
    EXPECT_EQ(socket, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(path.IsSendQueueEmpty());
}

TEST(PacketFlowControlLegacyTest, NumbersKeepsAndAcknowledgesNothing)
{
    LegacyFixture f;
    const auto packet = Numbered(4);
    // A shared_ptr stored by any of the calls below would raise this count. Packet 4 lies below
    // the acknowledged 12, so acknowledging is tried on it as well.
    const long before = packet.use_count();
    f.flow->PreparePacket(packet);
    f.flow->PacketSent(packet);
    f.flow->PacketsAcknowledged({12, false});
    f.flow->OnAcknowledgement({12, false}, {});
    f.flow->HandleResendPackets(rdhelper::CCommand(110, kRange, sizeof kRange));

    EXPECT_EQ(packet.use_count(), before);  // nothing kept
    // The number the packet came with survives PreparePacket(); nothing is assigned over it.
    EXPECT_EQ(packet->marks.number, (UdpPacketNumber{4, false}));
    EXPECT_EQ(f.sends, 0);
    EXPECT_EQ(f.resumes, 0);
    EXPECT_EQ(f.flow->GetSendCacheCapacity(), 0u);
    EXPECT_EQ(f.flow->GetHighestSentNumber(), (UdpPacketNumber{0, true}));
}

TEST(PacketFlowControlLegacyTest, EveryCopyOfTheSendCacheIsANewEmptyOne)
{
    LegacyFixture f;
    // Something has been sent before the copies are taken, so their emptiness shows that sending
    // leaves no trace.
    f.flow->PacketSent(Numbered(1));
    const std::unique_ptr<rdasiolib::UdpSendCache> first = f.flow->TakeSendCache();
    const std::unique_ptr<rdasiolib::UdpSendCache> second = f.flow->TakeSendCache();
    ASSERT_TRUE(first && second);
    // Both copies are alive here, so different addresses prove two objects and not one address
    // used twice.
    EXPECT_NE(first.get(), second.get());
    for (const auto* cache : {first.get(), second.get()}) {
        EXPECT_EQ(cache->GetPacketCount(), 0u);
        EXPECT_EQ(cache->GetCachedBytes(), 0u);
        EXPECT_EQ(cache->GetCapacity(), 0u);
    }
}

TEST(PacketFlowControlLegacyTest, ShutdownCutsTheSignalsAndThePairLetsGo)
{
    // Weak pointers, declared outside the inner scope, watch the halves without keeping them
    // alive.
    std::weak_ptr<PacketFlowControlLegacy> flowGone;
    std::weak_ptr<PacketLossControlLegacy> lossGone;
    {
        LegacyFixture f;
        flowGone = f.flow;
        lossGone = f.loss;
        f.loss->Stop();
        f.flow->Shutdown();
        EXPECT_FALSE(f.flow->GetLossControlAccess());
        EXPECT_FALSE(f.loss->GetFlowControlAccess());
        EXPECT_TRUE(f.flow->CanSend());
        EXPECT_EQ(f.sends, 0);  // no one listens any more
        f.flow->Shutdown();     // a second one finds nothing to do
    }
    // The fixture's own pointers are gone by now. A link or self-reference left over from Start()
    // would still own a half and keep these from expiring.
    EXPECT_TRUE(flowGone.expired());
    EXPECT_TRUE(lossGone.expired());
}

TEST(PacketFlowControlLegacyTest, ASlotWhoseTrackedOwnerIsGoneDoesNotRun)
{
    LegacyFixture f;
    int ran = 0;
    auto owner = std::make_shared<int>(0);
    // track_foreign() ties the slot to the owner's lifetime without owning it: the signal skips
    // the slot once the owner is gone. The first call runs both slots, the second only the
    // fixture's, hence ran 1 and sends 2.
    f.flow->ConnectSendNext(PacketFlowControlLegacy::Signal::slot_type([&] { ++ran; }).track_foreign(owner));
    f.flow->CanSend();
    owner.reset();
    f.flow->CanSend();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(f.sends, 2);
}

TEST(PacketFlowControlLegacyTest, SharingItselfNeedsASharedOwner)
{
    boost::asio::io_context service;
    rdhelper::CStrand strand{service};
    // A stack object has no shared_ptr to share from. It is also never started, so there is
    // nothing to shut down.
    PacketFlowControlLegacy unowned(&strand);
    EXPECT_THROW(unowned.shared_from_this(), std::bad_weak_ptr);
}

TEST(PacketLossControlLegacyTest, DeliversEveryPacketAsItCameAndHoldsNothingBack)
{
    LegacyFixture f;
    const auto packet = FakeUdpCmdBuffer::Make("A");
    EXPECT_EQ(f.loss->Process(packet), packet);
    EXPECT_EQ(f.loss->GetNextDeliverable(), nullptr);
    // Words 5 and 9, little-endian. Even after this command the acknowledgement number stays
    // unset.
    const uint8_t ack[] = {5, 0, 0, 0, 9, 0, 0, 0};
    f.loss->HandleUdpAckPackets(rdhelper::CCommand(111, ack, sizeof ack));
    EXPECT_EQ(f.loss->GetAckNumber(), (UdpPacketNumber{0, true}));
    EXPECT_EQ(f.loss->GetStrand(), &f.strand);
}

TEST(PacketLossControlLegacyTest, TheUnhandledSecondAcknowledgementIsLoggedAsCritical)
{
    const std::string line = "PacketLossControlBase::HandleUdpAck2(): CMD_UDP_ACK2 not handled";
    // The line passes at 400 and is held back at 401, which pins its level to exactly 400.
    for (const auto& [level, logged] : {std::pair{400, true}, std::pair{401, false}}) {
        LegacyFixture f;
        rdtest::LogCapture log(level);
        f.loss->HandleUdpAck2(rdhelper::CCommand(115));
        EXPECT_EQ(log.Text().find(line) != std::string::npos, logged) << "log level " << level;
    }
}
