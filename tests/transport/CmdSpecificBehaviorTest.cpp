#include "transport/CmdSpecificBehavior.h"

#include "core/CCmdDataStream.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ReceivedUdpCommand.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CTolerantReceiveCache.h"
#include "transport/CUDPReceiveCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

using rdasiolib::CReceiveCacheManager;
using rdasiolib::CSpecificBehaviorDataStream;
using rdasiolib::CSpecificBehaviorProtected;
using rdasiolib::CUDPReceiveCache;
using rdasiolib::IUdpCmdBuffer;
using rdasiolib::UdpPacketNumber;
using rdtest::ReceivedUdpCommand;
using BehaviorBytes = ReceivedUdpCommand::Bytes;

constexpr uint32_t kStream = 77;

// One data stream fed through a manager; what came out is recorded by sequence number.
struct StreamFixture {
    std::shared_ptr<CReceiveCacheManager> manager = std::make_shared<CReceiveCacheManager>();
    std::vector<uint32_t> delivered;

    void Feed(uint32_t sequence, uint8_t flags = 0, bool inOrder = false)
    {
        Take(manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::DataStreamBytes(kStream, sequence, flags)), inOrder));
        for (auto cache = manager->GetDeliverableCache(); cache; cache = manager->GetDeliverableCache())
            Take(cache->DeliverNext());
    }
    void Take(const std::shared_ptr<IUdpCmdBuffer>& command)
    {
        if (command)
            delivered.push_back(CSpecificBehaviorDataStream({}).GetLocalNumber(*command).number);
    }
    std::shared_ptr<CUDPReceiveCache> Cache()
    {
        return manager->GetCache(ReceivedUdpCommand(rdtest::DataStreamBytes(kStream, 0)));
    }
};

TEST(CmdSpecificBehavior, ProtectedWrapperGivesTheNumberAndDeliveryUncoversTheWrappedCommand)
{
    rdtest::LogCapture log;
    struct Case {
        BehaviorBytes bytes;
        UdpPacketNumber sequence;
        BehaviorBytes afterDelivery;
    };
    const BehaviorBytes inner = rdtest::V1Frame(90, {1, 2, 3});
    BehaviorBytes foreign = rdtest::ProtectedBytes(5, inner);
    foreign[1] = 0x25;
    const Case cases[] = {
        {rdtest::ProtectedBytes(0x04030201, {}), {0x04030201, false}, {}},
        {rdtest::ProtectedBytes(6, inner), {6, false}, inner},
        // Not a version 1 header in front: delivered as it is.
        {foreign, {5, false}, foreign},
        // Too short to carry a number: no numbering, nothing stripped.
        {{0x17, 0x24, 112, 3, 0, 1, 2, 3}, {0, true}, {0x17, 0x24, 112, 3, 0, 1, 2, 3}},
    };
    CSpecificBehaviorProtected behavior;
    for (const Case& c : cases) {
        ReceivedUdpCommand command(c.bytes);
        EXPECT_EQ(behavior.GetLocalNumber(command), c.sequence);
        behavior.OnCached(command);
        behavior.ExecuteCCmdSideEffects(command);
        EXPECT_EQ(command.Content(), c.afterDelivery);
    }
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "CSpecificBehaviorProtected::ExecuteCCmdSideEffects(): length is only 8 bytes"),
              1);
}

TEST(CmdSpecificBehavior, StoredDataStreamPacketThatRestartsDropsTheOlderOnesAndComesNext)
{
    struct Case {
        uint8_t flags;
        std::vector<uint32_t> stored;
        uint32_t lastDelivered;
        std::vector<uint32_t> deliveredAfter;
    };
    const Case cases[] = {
        {CSpecificBehaviorDataStream::kFlagRestartHere, {8, 9}, 7, {3, 8, 9, 10}},
        {CSpecificBehaviorDataStream::kFlagDropOlder, {8, 9}, 7, {3, 8, 9, 10}},
        // Neither flag: the packet only waits with the others for 4.
        {0x02, {5, 6, 8, 9}, 3, {3}},
    };
    for (const Case& c : cases) {
        StreamFixture stream;
        stream.Feed(3, 0, true);
        for (uint32_t sequence : {5u, 6u, 9u})
            stream.Feed(sequence);
        ASSERT_EQ(stream.Cache()->GetStoredNumbers(), (std::vector<uint32_t>{5, 6, 9}));

        const auto cache = stream.Cache();
        const auto stored = stream.manager->DeliverOrCache(
            ReceivedUdpCommand::Make(rdtest::DataStreamBytes(kStream, 8, c.flags)), false);
        EXPECT_EQ(stored, nullptr);
        EXPECT_EQ(cache->GetStoredNumbers(), c.stored) << int(c.flags);
        EXPECT_EQ(cache->GetLastDelivered(), (UdpPacketNumber{c.lastDelivered, false})) << int(c.flags);

        stream.Feed(10);
        EXPECT_EQ(stream.delivered, c.deliveredAfter) << int(c.flags);
    }
}

TEST(CmdSpecificBehavior, ShortDataStreamPacketIsDroppedBeforeAnyCacheAndTheBehaviourStillThrows)
{
    rdtest::LogCapture log;
    BehaviorBytes bytes = rdtest::DataStreamBytes(kStream, 1);
    bytes.resize(16);

    auto manager = std::make_shared<CReceiveCacheManager>();
    EXPECT_EQ(manager->DeliverOrCache(ReceivedUdpCommand::Make(bytes), true), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "data stream packet of 16 bytes dropped"), 1);
    // The stream's cache was never made: its first packet still starts it.
    EXPECT_NE(manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::DataStreamBytes(kStream, 40)), true), nullptr);

    ReceivedUdpCommand command(bytes);
    CSpecificBehaviorDataStream behavior({});
    EXPECT_EQ(behavior.GetDeliveryLevel(), 0);
    EXPECT_THROW(rdasiolib::GetReceiveCacheKey(command), rdhelper::CCmdDataStreamException);
    EXPECT_THROW(behavior.GetLocalNumber(command), rdhelper::CCmdDataStreamException);
    EXPECT_THROW(behavior.OnCached(command), rdhelper::CCmdDataStreamException);
    EXPECT_THROW(behavior.ExecuteCCmdSideEffects(command), rdhelper::CCmdDataStreamException);
}

TEST(CmdSpecificBehavior, CachesAreMadeByTypeAndTypesWithoutBehaviourPassStraightThrough)
{
    struct Case {
        BehaviorBytes bytes;
        uint8_t flags;
        int32_t key;
        std::optional<int> level;  // none: no behaviour
        bool tolerant;
    };
    const Case cases[] = {
        {rdtest::ProtectedBytes(1, {}), IUdpCmdBuffer::kSequenced, -1, 1, false},
        {rdtest::DataStreamBytes(kStream, 1), IUdpCmdBuffer::kSequenced, kStream, 0, false},
        {rdtest::DataStreamBytes(kStream, 1), IUdpCmdBuffer::kTolerant, kStream, 0, true},
        {rdtest::V1Frame(90, {1, 2}), IUdpCmdBuffer::kSequenced, 0, std::nullopt, false},
        {{0x17, 0x24}, IUdpCmdBuffer::kSequenced, 0, std::nullopt, false},
    };
    auto manager = std::make_shared<CReceiveCacheManager>();
    for (const Case& c : cases) {
        const auto command = ReceivedUdpCommand::Make(c.bytes, c.flags);
        const rdasiolib::ReceiveCacheEntry made = rdasiolib::MakeReceiveCache(*command, manager);
        EXPECT_EQ(made.key, c.key);
        const auto& behavior = made.cache->GetBehavior();
        EXPECT_EQ(behavior ? std::optional<int>(behavior->GetDeliveryLevel()) : std::nullopt, c.level);
        EXPECT_EQ(dynamic_cast<rdasiolib::CTolerantReceiveCache*>(made.cache.get()) != nullptr, c.tolerant);
        if (!behavior) {
            EXPECT_EQ(made.cache->DeliverOrCache(command, false), command);
            EXPECT_EQ(manager->DeliverOrCache(command, false), command);
        }
    }
}

TEST(CmdSpecificBehavior, DataStreamNumberedLikeTheProtectedKeyKeepsACacheOfItsOwn)
{
    auto manager = std::make_shared<CReceiveCacheManager>();
    const auto stream = ReceivedUdpCommand::Make(rdtest::DataStreamBytes(0xFFFFFFFF, 5));
    EXPECT_EQ(manager->DeliverOrCache(stream, true), stream);
    // Short protected commands would throw in the data stream's behaviour.
    const BehaviorBytes shortProtected{0x17, 0x24, 112, 3, 0, 1, 2, 3};
    const auto wrapped = ReceivedUdpCommand::Make(shortProtected);
    EXPECT_EQ(manager->DeliverOrCache(wrapped, true), wrapped);
    const BehaviorBytes inner = rdtest::V1Frame(57, {9});
    const auto first = manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::ProtectedBytes(1, inner)), true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<ReceivedUdpCommand&>(*first).Content(), inner);
    EXPECT_EQ(manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::DataStreamBytes(0xFFFFFFFF, 7)), false), nullptr);
}

TEST(CmdSpecificBehavior, WaitingProtectedCommandsHoldBackDataStreamsAndComeOutFirst)
{
    auto manager = std::make_shared<CReceiveCacheManager>();
    std::vector<BehaviorBytes> out;
    auto take = [&](const std::shared_ptr<IUdpCmdBuffer>& command) {
        if (command)
            out.push_back(static_cast<ReceivedUdpCommand&>(*command).Content());
    };
    auto drain = [&] {
        for (auto cache = manager->GetDeliverableCache(); cache; cache = manager->GetDeliverableCache())
            take(cache->DeliverNext());
    };
    const BehaviorBytes first = rdtest::V1Frame(57, {1}), second = rdtest::V1Frame(57, {2});
    take(manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::ProtectedBytes(1, first)), true));
    // 3 waits for 2, and the data stream's next packet waits with it.
    take(manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::ProtectedBytes(3, second)), false));
    take(manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::DataStreamBytes(kStream, 1)), true));
    drain();
    ASSERT_EQ(out, (std::vector<BehaviorBytes>{first}));

    take(manager->DeliverOrCache(ReceivedUdpCommand::Make(rdtest::ProtectedBytes(2, first)), false));
    drain();
    EXPECT_EQ(out, (std::vector<BehaviorBytes>{first, first, second, rdtest::DataStreamBytes(kStream, 1)}));
    EXPECT_EQ(manager->GetHighestWaitingLevel(), 0);
}

TEST(CmdSpecificBehavior, TolerantStreamDeliversAMessageOnceItIsWhole)
{
    StreamFixture stream;
    auto feed = [&](uint32_t sequence, uint8_t piece) {
        stream.Take(stream.manager->DeliverOrCache(
            ReceivedUdpCommand::Make(rdtest::DataStreamBytes(kStream, sequence), IUdpCmdBuffer::kTolerant | piece),
            false));
        for (auto cache = stream.manager->GetDeliverableCache(); cache; cache = stream.manager->GetDeliverableCache())
            stream.Take(cache->DeliverNext());
    };
    rdtest::LogCapture log;
    feed(10, IUdpCmdBuffer::kFirstPiece);
    feed(12, IUdpCmdBuffer::kLastPiece);
    // Half the number space away from what is stored: no order with it, so it is not kept.
    feed(10 + 0x80000000u, IUdpCmdBuffer::kFirstPiece);
    EXPECT_TRUE(stream.delivered.empty());
    feed(11, 0);
    EXPECT_EQ(stream.delivered, (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "localID=2147483658 out of the cache's range, dropped"), 1);
}

} // namespace
