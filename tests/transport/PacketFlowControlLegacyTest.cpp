#include "transport/PacketFlowControlLegacy.h"

#include "core/CCommand.h"
#include "ipc/CStrand.h"
#include "transport/CUDPSendCache.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>

using rdasiolib::ICmdBuffer;
using rdasiolib::PacketFlowControlLegacy;
using rdasiolib::PacketLossControlBase;
using rdasiolib::UdpPacketNumber;

namespace {

// Shared pointers whose use counts the test can watch; the objects behind them are never used.
template <class T>
std::shared_ptr<T> Watched(const std::shared_ptr<int>& owner)
{
    return std::shared_ptr<T>(owner, nullptr);
}

struct Fixture {
    boost::asio::io_context service;
    rdhelper::CStrand strand{service};
    std::shared_ptr<PacketFlowControlLegacy> flow = std::make_shared<PacketFlowControlLegacy>(&strand);
    int writes = 0;
    int resumes = 0;

    Fixture()
    {
        flow->ConnectWritePacket([this] { ++writes; });
        flow->ConnectSendingMayResume([this] { ++resumes; });
    }
};

} // namespace

TEST(PacketFlowControlLegacyTest, NeverHoldsSendingBack)
{
    Fixture f;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(f.flow->TrySendNext());
        EXPECT_EQ(f.writes, i);  // the write was asked for before the answer
    }
    EXPECT_EQ(f.resumes, 0);
    EXPECT_EQ(f.flow->GetSendCacheLimit(), 0u);
    EXPECT_EQ(f.flow->GetHighestSentPacketNumber(), (UdpPacketNumber{0, true}));
    EXPECT_EQ(f.flow->GetStrand(), &f.strand);
}

TEST(PacketFlowControlLegacyTest, IgnoresPacketsAcknowledgementsAndResendRequests)
{
    Fixture f;
    auto owner = std::make_shared<int>(0);
    const auto packet = Watched<ICmdBuffer>(owner);
    const long before = owner.use_count();
    f.flow->Start();
    f.flow->PreparePacket(packet);
    f.flow->HandleSendingPacket(packet);
    f.flow->HandlePacketsAcknowledged({12, false});
    f.flow->HandleAcknowledgementDetail({12, false}, {});
    const uint8_t range[] = {0, 0, 0, 1, 0, 0, 0, 9};
    f.flow->HandleResendPackets(rdhelper::CCommand(110, range, sizeof range));

    EXPECT_EQ(owner.use_count(), before);  // nothing kept
    EXPECT_EQ(f.writes, 0);
    EXPECT_EQ(f.resumes, 0);
    EXPECT_EQ(f.flow->GetSendCacheLimit(), 0u);
    EXPECT_EQ(f.flow->GetHighestSentPacketNumber(), (UdpPacketNumber{0, true}));
    const std::unique_ptr<rdasiolib::CUDPSendCache> cache = f.flow->CopySendCache();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->GetPacketCount(), 0u);
    EXPECT_EQ(cache->GetCachedBytes(), 0u);
    EXPECT_EQ(cache->GetLimit(), 0u);
    EXPECT_NE(f.flow->CopySendCache().get(), cache.get());  // a new one each time
}

TEST(PacketFlowControlLegacyTest, ShutdownCutsTheSignalsAndTheLossControl)
{
    Fixture f;
    auto owner = std::make_shared<int>(0);
    f.flow->SetPacketLossControl(Watched<PacketLossControlBase>(owner));
    EXPECT_EQ(owner.use_count(), 2);
    f.flow->Shutdown();
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_FALSE(f.flow->GetPacketLossControl());
    EXPECT_TRUE(f.flow->TrySendNext());
    EXPECT_EQ(f.writes, 0);  // no one listens any more
}
