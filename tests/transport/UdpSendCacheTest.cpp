#include "transport/UdpSendCache.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ReceivedUdpCommand.h"
#include "transport/UdpFlushSendBuffer.h"
#include "transport/UdpSendQueue.h"
#include "transport/UnacknowledgedBufferCollector.h"

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::CUDPSendCacheException;
using rdasiolib::UdpPacketNumber;
using rdasiolib::UdpSendCache;
using rdtest::ReceivedUdpCommand;
using Bytes = ReceivedUdpCommand::Bytes;

// A numbered packet whose content is a version 1 frame of `contentSize` bytes; its handlers
// append "<name>:ok" or "<name>:<error>" to the journal.
struct Journal {
    std::vector<std::string> calls;

    std::shared_ptr<ReceivedUdpCommand> Packet(uint32_t number, std::size_t contentSize = 20,
                                               uint8_t type = rdhelper::CMD_DATA_STREAM, bool handlers = true)
    {
        Bytes payload(contentSize - 5);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(number + i);
        auto packet = ReceivedUdpCommand::Make(rdtest::V1Frame(type, payload));
        packet->SetPacketNumber({number, false});
        if (handlers)
            packet->SetHandlers(Record("c" + std::to_string(number)), Record("a" + std::to_string(number)));
        return packet;
    }
    rdasiolib::IUdpCmdBuffer::Handler Record(std::string name)
    {
        return [this, name](const boost::system::error_code& error) {
            calls.push_back(name + ":" + (error ? error.message() : "ok"));
        };
    }
};

std::vector<uint32_t> Numbers(const UdpSendCache& cache)
{
    std::vector<uint32_t> numbers;
    for (const auto& entry : cache.GetPackets())
        numbers.push_back(entry.first);
    return numbers;
}

struct Flushed {
    std::vector<uint32_t> ids;
    std::vector<Bytes> frames;
    bool last = false;
};

Flushed Read(const rdhelper::CCommand& command)
{
    Flushed flushed;
    rdasiolib::ReadFlushSendBufferCmd(
        command,
        [&](uint32_t id, const rdhelper::CCommand& inner) {
            flushed.ids.push_back(id);
            Bytes frame;
            inner.WriteV1ToBuffer(frame);
            flushed.frames.push_back(frame);
        },
        &flushed.last);
    return flushed;
}

TEST(UdpSendCache, FullAboveTheCapacityAndTheAcknowledgementThatDrainsItSaysSo)
{
    Journal journal;
    UdpSendCache cache(UdpSendCache::kFlowControlCapacity);
    cache.Add(journal.Packet(1, 30000));
    EXPECT_FALSE(cache.IsFull());
    cache.Add(journal.Packet(2, 11000));
    cache.Add(journal.Packet(2, 500));
    EXPECT_EQ(cache.GetCachedBytes(), 41000u) << "a number is added once";
    EXPECT_TRUE(cache.IsFull());
    EXPECT_FALSE(cache.AcknowledgeUpTo(0)) << "below everything: nothing removed";
    EXPECT_EQ(cache.GetPacketCount(), 2u);
    EXPECT_TRUE(cache.AcknowledgeUpTo(1));
    EXPECT_FALSE(cache.IsFull());
    EXPECT_FALSE(cache.AcknowledgeUpTo(1));
    EXPECT_FALSE(cache.AcknowledgeUpTo(2)) << "was not full before";
    EXPECT_EQ(cache.GetCachedBytes(), 0u);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"a1:ok", "a2:ok"}));
}

TEST(UdpSendCache, AcknowledgementRemovesInSerialOrderAcrossTheWrap)
{
    struct Case {
        std::vector<uint32_t> held;
        uint32_t acknowledged;
        std::vector<uint32_t> left;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{3, 4, 5, 6}, 5, {6}, {"a3:ok", "a4:ok", "a5:ok"}},
        {{4294967295u, 0, 1}, 0, {1}, {"a4294967295:ok", "a0:ok"}},
        {{4294967294u, 4294967295u, 0, 1, 2}, 2, {}, {"a4294967294:ok", "a4294967295:ok", "a0:ok", "a1:ok", "a2:ok"}},
        {{4294967294u, 4294967295u, 0}, 4294967293u, {4294967294u, 4294967295u, 0}, {}},
    };
    for (const Case& c : cases) {
        Journal journal;
        UdpSendCache cache(UdpSendCache::kFlowControlCapacity);
        for (const uint32_t number : c.held)
            cache.Add(journal.Packet(number));
        cache.AcknowledgeUpTo(c.acknowledged);
        EXPECT_EQ(Numbers(cache), c.left) << c.acknowledged;
        EXPECT_EQ(journal.calls, c.calls) << c.acknowledged;
        EXPECT_EQ(cache.GetCachedBytes(), 20u * c.left.size());
    }
}

TEST(UdpSendCache, GetThrowsForAPacketNoLongerHeldAndARangeWalksOnlyWhatIsHeld)
{
    Journal journal;
    UdpSendCache cache(UdpSendCache::kFlowControlCapacity);
    for (const uint32_t number : {4294967290u, 4294967295u, 0u, 3u, 9u})
        cache.Add(journal.Packet(number));
    EXPECT_EQ(cache.Get(3)->GetPacketNumber(), (UdpPacketNumber{3, false}));
    cache.AcknowledgeUpTo(0);
    try {
        cache.Get(4294967295u);
        ADD_FAILURE() << "no throw";
    } catch (const CUDPSendCacheException& e) {
        EXPECT_STREQ(e.what(), "PLC - packet 4294967295 not available");
        EXPECT_EQ(e.Counter(), 6);
    }

    const auto numbers = [](const std::vector<UdpSendCache::Buffer>& buffers) {
        std::vector<uint32_t> found;
        for (const auto& buffer : buffers)
            found.push_back(buffer->GetPacketNumber().number);
        return found;
    };
    EXPECT_EQ(numbers(cache.GetRange(0, 0x7FFFFFFE)), (std::vector<uint32_t>{3, 9}));
    EXPECT_EQ(numbers(cache.GetRange(4, 9)), (std::vector<uint32_t>{9}));
    EXPECT_EQ(numbers(cache.GetRange(4294967000u, 5)), (std::vector<uint32_t>{3}));
    EXPECT_TRUE(cache.GetRange(9, 3).empty());
    EXPECT_EQ(cache.GetHighestNumber(), (UdpPacketNumber{9, false}));
    cache.Clear();
    EXPECT_EQ(cache.GetHighestNumber(), (UdpPacketNumber{0, true}));
    EXPECT_EQ(cache.GetCachedBytes(), 0u);
}

TEST(UdpSendCache, SnapshotSharesThePacketsAndHandlersComeInPacketOrder)
{
    Journal journal;
    UdpSendCache cache(100);
    const auto second = journal.Packet(2);
    cache.Add(second);
    cache.Add(journal.Packet(1, 20, rdhelper::CMD_DATA_STREAM, false));
    cache.Add(journal.Packet(0xFFFFFFFF));
    const std::unique_ptr<UdpSendCache> snapshot = cache.Snapshot();
    cache.AcknowledgeUpTo(2);
    EXPECT_EQ(Numbers(*snapshot), (std::vector<uint32_t>{0xFFFFFFFF, 1, 2}));
    EXPECT_EQ(snapshot->GetCapacity(), 100u);
    EXPECT_EQ(snapshot->GetCachedBytes(), 60u);
    EXPECT_EQ(snapshot->Get(2), second) << "the buffers are shared";

    journal.calls.clear();
    const UdpSendCache::Handlers handlers = snapshot->CollectHandlers();
    ASSERT_EQ(handlers.completion.size(), 2u) << "the packet without handlers gives none";
    ASSERT_EQ(handlers.acknowledgement.size(), 2u);
    for (const auto& handler : handlers.completion)
        handler({});
    handlers.acknowledgement.back()({});
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"c4294967295:ok", "c2:ok", "a2:ok"}));
}

TEST(UdpSendCache, FlushCommandsSplitAtTheirLimitAndReadBackWhole)
{
    struct Case {
        std::vector<std::size_t> sizes;
        std::vector<std::size_t> perCommand;
    };
    const Case cases[] = {
        {{20000, 20000, 20000}, {1, 1, 1}},  // 20004 + 20004 would exceed 32756
        {{16374, 16374, 5}, {2, 1}},          // 2 x 16378 = 32756 exactly
        {{32752}, {1}},
        {{10, 20, 30}, {3}},
    };
    for (const Case& c : cases) {
        Journal journal;
        UdpSendCache cache(UdpSendCache::kFlowControlCapacity * 4);
        std::vector<Bytes> frames;
        uint32_t number = 4294967295u;
        for (const std::size_t size : c.sizes) {
            const auto packet = journal.Packet(number++, size);
            frames.push_back(packet->Content());
            cache.Add(packet);
        }
        const std::vector<rdhelper::CCommand> commands = cache.BuildFlushCommands();
        ASSERT_EQ(commands.size(), c.perCommand.size()) << c.sizes.front();
        std::vector<Bytes> read;
        uint32_t expectedId = 4294967295u;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i].GetType(), rdhelper::CMD_UDP_FLUSHSENDBUFFER);
            EXPECT_LE(commands[i].GetLength(), 32768u);
            const Flushed flushed = Read(commands[i]);
            EXPECT_EQ(flushed.ids.size(), c.perCommand[i]);
            EXPECT_EQ(flushed.last, i + 1 == commands.size());
            for (const uint32_t id : flushed.ids)
                EXPECT_EQ(id, expectedId++);
            read.insert(read.end(), flushed.frames.begin(), flushed.frames.end());
        }
        EXPECT_EQ(read, frames);
    }
    UdpSendCache empty(1);
    EXPECT_TRUE(empty.BuildFlushCommands().empty());
}

TEST(UdpSendCache, FlushCommandLayoutByteForByte)
{
    UdpSendCache cache(100);
    for (const uint32_t number : {0x01020304u, 0x01020305u}) {
        auto packet = ReceivedUdpCommand::Make(rdtest::V1Frame(0x5A, {static_cast<uint8_t>(number)}));
        packet->SetPacketNumber({number, false});
        cache.Add(packet);
    }
    const std::vector<rdhelper::CCommand> commands = cache.BuildFlushCommands();
    ASSERT_EQ(commands.size(), 1u);
    const Bytes expected{0x0C, 0x00, 0x14, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // header
                         0x04, 0x03, 0x02, 0x01, 0x05, 0x03, 0x02, 0x01,                          // numbers
                         0x17, 0x24, 0x5A, 0x01, 0x00, 0x04, 0x17, 0x24, 0x5A, 0x01, 0x00, 0x05}; // frames
    const rdhelper::CCommand& flush = commands.front();
    EXPECT_EQ(flush.GetType(), 113);
    EXPECT_EQ(Bytes(flush.GetData(), flush.GetData() + flush.GetLength()), expected);
}

TEST(UdpSendCache, APacketTooLargeForAnyFlushFailsItsHandlersAndLeavesTheOthersFlushed)
{
    rdtest::LogCapture log;
    Journal journal;
    UdpSendCache cache(1 << 20);
    cache.Add(journal.Packet(1));
    cache.Add(journal.Packet(2, 32753));
    cache.Add(journal.Packet(3));
    cache.Add(journal.Packet(4, 65000));
    const std::vector<rdhelper::CCommand> commands = cache.BuildFlushCommands();
    ASSERT_EQ(commands.size(), 1u);
    const Flushed flushed = Read(commands.front());
    EXPECT_EQ(flushed.ids, (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(flushed.last) << "the last packet that can be flushed closes the flush";
    const std::string tooLarge = boost::system::errc::make_error_code(boost::system::errc::message_size).message();
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"c2:" + tooLarge, "a2:" + tooLarge, "c4:" + tooLarge,
                                                        "a4:" + tooLarge}));
    EXPECT_EQ(Numbers(cache), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(cache.CollectHandlers().completion.size(), 2u) << "failed handlers are not handed on";
    EXPECT_EQ(cache.GetCachedBytes(), 40u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "packet 2 of 32753 bytes is too large to flush"), 1);

    UdpSendCache onlyLarge(1 << 20);
    onlyLarge.Add(journal.Packet(7, 40000));
    EXPECT_TRUE(onlyLarge.BuildFlushCommands().empty()) << "never an empty flush command";
}

TEST(UnacknowledgedBufferCollector, PendingPacketsAreNumberedOnAndQueuedOnesKeepTheirNumbers)
{
    Journal journal;
    auto snapshot = UdpSendCache::Create(UdpSendCache::kFlowControlCapacity);
    for (uint32_t number = 1; number <= 4; ++number)
        snapshot->Add(journal.Packet(number));
    rdasiolib::UnacknowledgedBufferCollector collector(std::move(snapshot), {77, false});

    rdasiolib::UdpSendQueue queue;
    queue.Push({journal.Packet(8), {}});
    const auto tolerant = ReceivedUdpCommand::Make(rdtest::V1Frame(rdhelper::CMD_DATA_STREAM, {1, 2}),
                                                   rdasiolib::IUdpCmdBuffer::kSequenced | rdasiolib::IUdpCmdBuffer::kTolerant);
    tolerant->SetPacketNumber({9, false});
    queue.Push({tolerant, {}});
    collector.AddQueuedOperations(queue);
    EXPECT_EQ(Numbers(collector.GetCache()), (std::vector<uint32_t>{1, 2, 3, 4, 8}));

    const rdasiolib::UnacknowledgedBufferCollector copy = collector;
    const auto stream = journal.Packet(0, 20, rdhelper::CMD_DATA_STREAM);
    const auto other = journal.Packet(0, 20, rdhelper::CMD_DATA);
    const auto wrapped = journal.Packet(0, 20, rdhelper::CMD_UDP_PROTECTEDCCOMMAND);
    collector.AddPendingBuffers({stream, other, wrapped});
    EXPECT_EQ(stream->GetPacketNumber(), (UdpPacketNumber{9, false}));
    EXPECT_EQ(wrapped->GetPacketNumber(), (UdpPacketNumber{10, false}));
    EXPECT_EQ(other->GetPacketNumber(), (UdpPacketNumber{0, false})) << "skipped";
    EXPECT_EQ(Numbers(collector.GetCache()), (std::vector<uint32_t>{1, 2, 3, 4, 8, 9, 10}));
    EXPECT_EQ(Numbers(copy.GetCache()).size(), 5u) << "a copy has a cache of its own";
    EXPECT_EQ(collector.GetReceivePosition(), (UdpPacketNumber{77, false}));

    rdasiolib::UnacknowledgedBufferCollector fresh(nullptr, {0, true});
    const auto first = journal.Packet(0, 20, rdhelper::CMD_UDP_PROTECTEDCCOMMAND);
    fresh.AddPendingBuffers({first});
    EXPECT_EQ(first->GetPacketNumber(), (UdpPacketNumber{1, false})) << "an empty cache numbers from 1";
    EXPECT_EQ(fresh.BuildFlushCommands().size(), 1u);
}

// A flush payload: header size, serialized size, count, last byte, then `rest`.
rdhelper::CCommand FlushPayload(uint16_t headerSize, uint16_t serialized, uint32_t count, const Bytes& rest,
                                std::size_t truncateTo = SIZE_MAX)
{
    Bytes payload(12);
    rdhelper::WriteLittleEndian<uint16_t>(payload.data(), headerSize);
    rdhelper::WriteLittleEndian<uint16_t>(payload.data() + 2, serialized);
    rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 4, count);
    payload.insert(payload.end(), rest.begin(), rest.end());
    if (truncateTo < payload.size())
        payload.resize(truncateTo);
    return rdhelper::CCommand(rdhelper::CMD_UDP_FLUSHSENDBUFFER, payload.data(), static_cast<uint32_t>(payload.size()));
}

TEST(FlushSendBuffer, MalformedCommandsAreRejectedWithTheCheckThatFailed)
{
    const Bytes ids{1, 0, 0, 0, 2, 0, 0, 0};
    struct Case {
        rdhelper::CCommand command;
        std::string message;
    };
    const Case cases[] = {
        {FlushPayload(12, 8, 2, ids, 1), "length < sizeof(uint16_t)"},
        {FlushPayload(0, 8, 2, ids, 0), "length < sizeof(uint16_t)"},
        {FlushPayload(40, 8, 2, ids), "length < headerSize"},
        {FlushPayload(2, 8, 2, ids, 6), "length < serializedBufferSize"},  // the count is not there
        {FlushPayload(12, 8, 6, ids), "length < globalIDs"},
        {FlushPayload(12, 0xFFFF, 2, ids), "length < serializedBufferSize"},
        {FlushPayload(12, 12, 2, ids), "length < serializedBufferSize"},  // 12 + 12 beyond the 20 bytes
        {FlushPayload(12, 4, 2, ids), "length < serializedBufferSize"},   // the IDs do not fit it
        {FlushPayload(12, 8, 0x40000001, ids), "length < globalIDs"},     // 4 x count wraps in 32 bits
    };
    for (const Case& c : cases) {
        try {
            rdasiolib::CheckValidFlushSendBufferCmd(c.command);
            ADD_FAILURE() << c.message << ": no throw";
        } catch (const rdhelper::CException& e) {
            EXPECT_EQ(std::string(e.what()), "CheckValidFlushSendBufferCmd(): " + c.message);
        }
    }
    EXPECT_NO_THROW(rdasiolib::CheckValidFlushSendBufferCmd(FlushPayload(12, 8, 2, ids)));
}

TEST(FlushSendBuffer, IdsWithoutACommandAreReportedAfterTheParsedOnesWereHandedOn)
{
    const Bytes frame = rdtest::V1Frame(rdhelper::CMD_DATA, {5, 6, 7});
    Bytes rest{10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0};
    rest.insert(rest.end(), frame.begin(), frame.end());
    rest.insert(rest.end(), frame.begin(), frame.end());
    rest.insert(rest.end(), {0x17, 0x24});  // a frame cut short
    const auto command = FlushPayload(12, static_cast<uint16_t>(rest.size()), 3, rest);
    std::vector<uint32_t> handed;
    try {
        rdasiolib::ReadFlushSendBufferCmd(command, [&](uint32_t id, const rdhelper::CCommand& inner) {
            EXPECT_EQ(inner.GetType(), rdhelper::CMD_DATA);
            EXPECT_EQ(inner.GetLength(), 3u);
            handed.push_back(id);
        });
        ADD_FAILURE() << "no throw";
    } catch (const rdhelper::CException& e) {
        EXPECT_STREQ(e.what(), "ProcessCmdUdpFlushSendBuffer: globalIDs.size() != #parsed ccmds");
    }
    EXPECT_EQ(handed, (std::vector<uint32_t>{10, 11}));
}

} // namespace
