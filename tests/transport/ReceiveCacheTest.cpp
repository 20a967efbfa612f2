#include "transport/CReceiveCacheManager.h"

#include "core/CCommandType.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ReceivedUdpCommand.h"
#include "transport/CUDPReceiveCache.h"
#include "transport/CmdSpecificBehavior.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::CReceiveCacheManager;
using rdasiolib::IUdpCmdBuffer;
using rdtest::ReceivedUdpCommand;
using Bytes = ReceivedUdpCommand::Bytes;

// A data-stream packet with `padding` bytes of data behind its header.
Bytes StreamPacket(uint32_t stream, uint32_t sequence, std::size_t padding = 2)
{
    Bytes payload{0xA0, 0xA1, 0, 0xA3};
    rdtest::AppendU32(payload, sequence);
    rdtest::AppendU32(payload, stream);
    payload.resize(payload.size() + padding, 0xD0);
    return rdtest::V1Frame(rdhelper::CMD_DATA_STREAM, payload);
}

// What came out, as "<stream>:<sequence>" for data streams and "p<n>" for protected commands,
// with "+" in front of what came through GetDeliverableCache rather than the feed itself.
struct Receiver {
    std::shared_ptr<CReceiveCacheManager> manager = std::make_shared<CReceiveCacheManager>();
    std::vector<std::string> out;

    void Feed(const Bytes& bytes, bool inOrder = false, uint8_t flags = IUdpCmdBuffer::kSequenced)
    {
        Take(manager->DeliverOrCache(ReceivedUdpCommand::Make(bytes, flags), inOrder), "");
        for (auto cache = manager->GetDeliverableCache(); cache; cache = manager->GetDeliverableCache())
            Take(cache->DeliverNext(), "+");
    }
    void Take(const std::shared_ptr<IUdpCmdBuffer>& command, const std::string& how)
    {
        if (!command)
            return;
        const Bytes content = static_cast<ReceivedUdpCommand&>(*command).Content();
        if (command->GetCCmdType() == rdhelper::CMD_DATA_STREAM)
            out.push_back(how + std::to_string(int32_t(rdasiolib::CSpecificBehaviorDataStream::GetStreamId(*command))) +
                          ":" + std::to_string(rdasiolib::CSpecificBehaviorDataStream({}).GetLocalNumber(*command).number));
        else
            out.push_back(how + "p" + std::to_string(content.at(5)));
    }
    std::shared_ptr<rdasiolib::CUDPReceiveCache> Stream(uint32_t stream)
    {
        return manager->GetCache(ReceivedUdpCommand(StreamPacket(stream, 0)));
    }
};

using Out = std::vector<std::string>;

TEST(ReceiveCaches, ADataStreamDeliversInItsOwnOrder)
{
    Receiver r;
    for (const uint32_t sequence : {1u, 3u, 2u})
        r.Feed(StreamPacket(5, sequence), sequence == 1);
    EXPECT_EQ(r.out, (Out{"5:1", "5:2", "+5:3"}));

    // The first command of a stream starts it only when the loss control found it in order.
    Receiver hinted;
    hinted.Feed(StreamPacket(5, 7), true);
    EXPECT_EQ(hinted.out, (Out{"5:7"}));
    Receiver unhinted;
    unhinted.Feed(StreamPacket(5, 7));
    EXPECT_TRUE(unhinted.out.empty());
    for (uint32_t sequence = 1; sequence <= 6; ++sequence)
        unhinted.Feed(StreamPacket(5, sequence));
    EXPECT_EQ(unhinted.out, (Out{"5:1", "5:2", "5:3", "5:4", "5:5", "5:6", "+5:7"}));

    rdtest::LogCapture log;
    unhinted.Feed(StreamPacket(5, 2));
    EXPECT_EQ(unhinted.out.size(), 7u) << "already delivered";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "PLC - DeliverOrCache: localID=2, lastDelivered=7"), 1);
}

TEST(ReceiveCaches, ProtectedCacheComesFirstAndStreamsFollowInSignedKeyOrder)
{
    Receiver r;
    r.Feed(rdtest::ProtectedBytes(1, rdtest::V1Frame(57, {1})), true);
    r.Feed(rdtest::ProtectedBytes(3, rdtest::V1Frame(57, {3})));
    // Next in their streams, but held while a protected command waits.
    r.Feed(StreamPacket(5, 1), true);
    r.Feed(StreamPacket(0x80000000u, 1), true);
    r.Feed(StreamPacket(0xFFFFFFFFu, 1), true);
    EXPECT_EQ(r.out, (Out{"p1"}));
    r.Feed(rdtest::ProtectedBytes(2, rdtest::V1Frame(57, {2})));
    EXPECT_EQ(r.out, (Out{"p1", "p2", "+p3", "+-2147483648:1", "+-1:1", "+5:1"}));
    EXPECT_EQ(r.manager->GetHighestWaitingLevel(), 0);
}

TEST(ReceiveCaches, TolerantPiecesOfAMessageThatNeverCompletesArePrunedAwayHalfAWindowAtATime)
{
    constexpr uint8_t kTolerant = IUdpCmdBuffer::kSequenced | IUdpCmdBuffer::kTolerant;
    Receiver r;
    r.Feed(StreamPacket(9, 10), false, kTolerant | IUdpCmdBuffer::kFirstPiece);
    r.Feed(StreamPacket(9, 12), false, kTolerant | IUdpCmdBuffer::kLastPiece);
    for (uint32_t sequence = 13; sequence <= 1034; ++sequence)
        r.Feed(StreamPacket(9, sequence), false, kTolerant);
    EXPECT_EQ(r.Stream(9)->GetStoredNumbers().size(), 1024u);
    r.Feed(StreamPacket(9, 1035), false, kTolerant);  // the 1025th: 10..522 go
    EXPECT_EQ(r.Stream(9)->GetStoredNumbers().front(), 523u);
    r.Feed(StreamPacket(9, 11), false, kTolerant);
    EXPECT_TRUE(r.out.empty()) << "the message lost its first and last pieces";

    Receiver whole;
    for (const uint32_t sequence : {10u, 12u, 11u})
        whole.Feed(StreamPacket(9, sequence), false,
                   kTolerant | (sequence == 10 ? IUdpCmdBuffer::kFirstPiece : 0) |
                       (sequence == 12 ? IUdpCmdBuffer::kLastPiece : 0));
    EXPECT_EQ(whole.out, (Out{"9:10", "+9:11", "+9:12"}));

    Receiver pruned;
    for (uint32_t sequence = 1; sequence <= 1025; ++sequence)
        pruned.Feed(StreamPacket(9, sequence), false, kTolerant);
    const std::vector<uint32_t> stored = pruned.Stream(9)->GetStoredNumbers();
    ASSERT_EQ(stored.size(), 512u);
    EXPECT_EQ(stored.front(), 514u) << "1..513 erased";
    EXPECT_EQ(stored.back(), 1025u);
    EXPECT_TRUE(pruned.out.empty());
}

TEST(ReceiveCaches, TheCachesOfAConnectionStopAtTheirLimitAndSayOnce)
{
    rdtest::LogCapture log;
    Receiver r;
    int exceeded = 0;
    r.manager->SetLimitExceededHandler([&] { ++exceeded; });
    r.Feed(StreamPacket(5, 1), true);
    // Each waits for 2, which never comes.
    uint32_t sequence = 3;
    while (!r.manager->IsOverLimit() && sequence < 1000)
        r.Feed(StreamPacket(5, sequence++, 60000));
    EXPECT_EQ(exceeded, 1);
    EXPECT_LE(r.manager->GetCachedBytes(), CReceiveCacheManager::kMaxCachedBytes);
    EXPECT_GT(r.manager->GetCachedBytes(), CReceiveCacheManager::kMaxCachedBytes - 60100);
    const std::size_t stored = r.Stream(5)->GetStoredNumbers().size();
    EXPECT_EQ(stored, sequence - 4) << "the packet that passed the limit is not stored";

    // From now on nothing is stored or delivered, not even the missing packet.
    r.Feed(StreamPacket(5, 2));
    r.Feed(StreamPacket(6, 1), true);
    EXPECT_EQ(r.out, (Out{"5:1"}));
    EXPECT_EQ(r.Stream(5)->GetStoredNumbers().size(), stored);
    EXPECT_EQ(exceeded, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the connection is closed"), 1);
}

TEST(ReceiveCaches, ManyWaitingStreamsReachTheLimitThroughTheirSharesWhileDeliveredOnesCostNothing)
{
    // Each stream's packet 2 waits for its packet 1.
    const uint64_t perStream =
        CReceiveCacheManager::kCacheCost + CReceiveCacheManager::kEntryCost + StreamPacket(0, 2).size();
    Receiver r;
    int exceeded = 0;
    r.manager->SetLimitExceededHandler([&] { ++exceeded; });
    uint32_t stream = 0;
    while (!r.manager->IsOverLimit() && stream < 100000)
        r.Feed(StreamPacket(stream++, 2));
    EXPECT_EQ(exceeded, 1);
    EXPECT_EQ(stream, CReceiveCacheManager::kMaxCachedBytes / perStream + 1);
    EXPECT_TRUE(r.out.empty());

    // Stored bytes count out again as the caches deliver, the cache's share with the last entry.
    Receiver drained;
    drained.Feed(StreamPacket(5, 3));
    drained.Feed(StreamPacket(5, 2));
    EXPECT_EQ(drained.manager->GetCachedBytes(),
              CReceiveCacheManager::kCacheCost + 2 * (CReceiveCacheManager::kEntryCost + StreamPacket(5, 2).size()));
    drained.Feed(StreamPacket(5, 1));
    EXPECT_EQ(drained.out, (Out{"5:1", "+5:2", "+5:3"}));
    EXPECT_EQ(drained.manager->GetCachedBytes(), 0u);

    // Streams delivered at once leave empty caches, which go once there are very many; a stream
    // whose cache went starts again with its next packet in order.
    Receiver many;
    many.Feed(StreamPacket(1, 1), true);
    for (stream = 2; stream <= CReceiveCacheManager::kMaxCaches + 1; ++stream)
        many.Feed(StreamPacket(stream, 1), true);
    EXPECT_EQ(many.out.size(), CReceiveCacheManager::kMaxCaches + 1);
    EXPECT_EQ(many.manager->GetCachedBytes(), 0u);
    EXPECT_FALSE(many.manager->IsOverLimit());
    EXPECT_LE(many.manager->GetCacheCount(), 2u);
    many.Feed(StreamPacket(1, 2), true);
    EXPECT_EQ(many.out.back(), "1:2");
}

} // namespace
