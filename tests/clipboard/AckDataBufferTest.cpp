#include "clipboard/AckDataBuffer.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <thread>

namespace ackdatabuffertest {
namespace {

namespace dt = rddatatransceiver;
using dt::AckDataBuffer;
using dt::TransmissionStatus;

constexpr dt::TransmissionID kSnapshot = 0x51;
constexpr uint32_t kStream = 9;

std::vector<uint8_t> Bytes(size_t length, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

rdhelper::ByteArrayTuple Tuple(const std::vector<uint8_t>& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

class AckDataBufferTest : public ::testing::Test {
protected:
    int Count(int32_t kind) const
    {
        std::lock_guard lock(statusLock);
        return int(std::count_if(statuses.begin(), statuses.end(), [kind](const auto& s) { return s.kind == kind; }));
    }
    bool Append(const std::vector<uint8_t>& bytes) { return buffer->Append(bytes.data(), uint32_t(bytes.size()), true); }
    uint32_t Read(int32_t& result, uint32_t most = 4096)
    {
        piece.assign(most, 0);
        const uint32_t count = buffer->Read(most, piece.data(), result);
        piece.resize(count);
        return count;
    }

    mutable std::mutex statusLock;
    std::vector<TransmissionStatus> statuses;
    std::shared_ptr<AckDataBuffer> buffer = std::make_shared<AckDataBuffer>(
        kSnapshot, kStream,
        [this](const TransmissionStatus& s) {
            std::lock_guard lock(statusLock);
            statuses.push_back(s);
        },
        nullptr, 7);
    std::vector<uint8_t> piece;
};

TEST_F(AckDataBufferTest, AcknowledgesOnePacketPerPacketLengthReadAndTheLastPartialPacket)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> packets;
        std::vector<std::pair<uint32_t, int>> reads; // bytes, acknowledgements after the read
    };
    const Case cases[] = {
        {"two whole packets", {4096, 4096}, {{4096, 1}, {4096, 2}, {0, 2}}},
        {"a whole and a partial packet", {4096, 904}, {{4096, 1}, {904, 2}}},
        {"one large packet", {10000}, {{4096, 0}, {4096, 0}, {1808, 1}}},
        {"packets smaller than a piece", {1000, 1000, 1000, 1000, 1000}, {{4096, 4}, {904, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        uint64_t size = 0;
        for (uint32_t packet : c.packets)
            size += packet;
        buffer->Start(2, AckDataBuffer::kNoIndex, size);
        ASSERT_EQ(Count(TransmissionStatus::Request), 1);
        EXPECT_EQ(statuses[0].format, 2u);
        EXPECT_EQ(statuses[0].index, AckDataBuffer::kNoIndex);
        EXPECT_EQ(statuses[0].transmissionId, kSnapshot);
        EXPECT_EQ(statuses[0].streamId, kStream);
        EXPECT_TRUE(buffer->IsRunning());
        uint8_t first = 0;
        std::vector<uint8_t> sent, received;
        for (uint32_t packet : c.packets) {
            const auto bytes = Bytes(packet, first);
            first = uint8_t(first + packet);
            sent.insert(sent.end(), bytes.begin(), bytes.end());
            ASSERT_TRUE(Append(bytes));
        }
        buffer->SetState(AckDataBuffer::Success);
        for (const auto& [bytes, acknowledgements] : c.reads) {
            int32_t result = -1;
            EXPECT_EQ(Read(result), bytes);
            EXPECT_EQ(result, AckDataBuffer::Success);
            received.insert(received.end(), piece.begin(), piece.end());
            EXPECT_EQ(Count(TransmissionStatus::Acknowledge), acknowledgements);
        }
        EXPECT_EQ(received, sent);
        EXPECT_FALSE(buffer->IsRunning());
        for (const TransmissionStatus& s : statuses)
            if (s.kind == TransmissionStatus::Acknowledge)
                EXPECT_EQ(s.format + s.index, 0u);
    }
}

TEST_F(AckDataBufferTest, PrefetchedItemsAreServedWithoutRequestOrAcknowledgementAndOnlyOnce)
{
    const auto older = Bytes(5, 100), newer = Bytes(300), other = Bytes(3, 50);
    buffer->AddPrefetched({dt::ExtendedData(1, 0, Tuple(older)),
                           dt::ExtendedData(4, AckDataBuffer::kNoIndex, Tuple(other))});
    buffer->AddPrefetched({dt::ExtendedData(1, 0, Tuple(newer))});
    EXPECT_EQ(buffer->GetPrefetchedLength(), 303u) << "the second record replaced the first";

    buffer->Start(1, 0, 300);
    int32_t result = 0;
    EXPECT_EQ(Read(result), 300u);
    EXPECT_EQ(result, AckDataBuffer::Success);
    EXPECT_EQ(piece, newer);
    EXPECT_TRUE(statuses.empty()) << "no request, no acknowledgement";
    EXPECT_FALSE(buffer->HasPrefetched(1, 0));
    EXPECT_TRUE(buffer->HasPrefetched(4, AckDataBuffer::kNoIndex));

    buffer->Start(1, 0, 300);
    EXPECT_EQ(Count(TransmissionStatus::Request), 1) << "taken once; the next start asks the partner";
}

TEST_F(AckDataBufferTest, AnEmptyItemCompletesAtStart)
{
    buffer->Start(3, 0, 0);
    int32_t result = 0;
    EXPECT_EQ(Read(result), 0u);
    EXPECT_EQ(result, AckDataBuffer::Success);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(AckDataBufferTest, EndsOfAnItem)
{
    int32_t result = 0;
    // The partner could not read it.
    buffer->Start(0, AckDataBuffer::kNoIndex, 10);
    ASSERT_TRUE(Append(Bytes(4)));
    buffer->SetState(AckDataBuffer::SourceFailed);
    EXPECT_EQ(Read(result), 0u);
    EXPECT_EQ(result, AckDataBuffer::SourceFailed);

    // The reader gives up before the end: cancel, and reads fail.
    statuses.clear();
    buffer->Start(0, AckDataBuffer::kNoIndex, 10);
    buffer->Abort();
    EXPECT_EQ(Count(TransmissionStatus::Cancel), 1);
    EXPECT_EQ(Read(result), 0u);
    EXPECT_EQ(result, AckDataBuffer::Aborted);

    // ... or after it: done, and the bytes are still there.
    statuses.clear();
    buffer->Start(0, AckDataBuffer::kNoIndex, 6);
    ASSERT_TRUE(Append(Bytes(6)));
    buffer->SetState(AckDataBuffer::Success);
    buffer->Abort();
    EXPECT_EQ(Count(TransmissionStatus::Done), 1);
    EXPECT_EQ(Count(TransmissionStatus::Cancel), 0);
    EXPECT_EQ(Read(result), 6u);
    EXPECT_EQ(result, AckDataBuffer::Success);

    // Destroying the buffer reports the item's end as well.
    statuses.clear();
    buffer->Start(0, AckDataBuffer::kNoIndex, 6);
    buffer.reset();
    EXPECT_EQ(Count(TransmissionStatus::Cancel), 1);
}

TEST_F(AckDataBufferTest, AWaitWithoutDataEndsWithResultFiveOnTheTestClock)
{
    rdplatform::ScopedManualClock clock;
    buffer->Start(0, AckDataBuffer::kNoIndex, 100);
    ASSERT_TRUE(Append(Bytes(10)));
    auto read = std::async(std::launch::async, [this] {
        int32_t result = 0;
        std::vector<uint8_t> into(4096);
        const uint32_t count = buffer->Read(4096, into.data(), result, AckDataBuffer::kMainThreadWaitMilliseconds);
        return std::make_pair(count, result);
    });
    // The wait runs on the test clock: it ends only once that clock has moved past the limit.
    uint64_t advanced = 0;
    while (read.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        clock.Advance(250);
        advanced += 250;
        ASSERT_LT(advanced, 60000u);
    }
    EXPECT_GE(advanced, AckDataBuffer::kMainThreadWaitMilliseconds);
    EXPECT_EQ(read.get(), std::make_pair(0u, int32_t(AckDataBuffer::TimedOut)));
    EXPECT_EQ(Count(TransmissionStatus::Cancel), 0) << "the time-out itself tells the partner nothing";
}

TEST_F(AckDataBufferTest, RefusesWhatThePartnerHasNoRightToSend)
{
    int32_t result = 0;
    // Nothing was asked for.
    EXPECT_FALSE(Append(Bytes(10)));
    EXPECT_EQ(buffer->GetStoredLength(), 0u);

    // More than the item's size.
    buffer->Start(0, AckDataBuffer::kNoIndex, 100);
    ASSERT_TRUE(Append(Bytes(60)));
    EXPECT_FALSE(Append(Bytes(41)));
    EXPECT_EQ(Count(TransmissionStatus::Cancel), 1);
    EXPECT_EQ(Read(result), 0u);
    EXPECT_EQ(result, AckDataBuffer::Aborted);
    EXPECT_FALSE(Append(Bytes(1))) << "the item is over";

    // A mebibyte waits for the reader already.
    statuses.clear();
    buffer->Start(0, AckDataBuffer::kNoIndex, 8ull << 20);
    const auto packet = Bytes(64 * 1024);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(Append(packet));
    EXPECT_FALSE(Append(packet));
    EXPECT_EQ(Count(TransmissionStatus::Cancel), 1);
    EXPECT_EQ(Read(result), 0u);
    EXPECT_EQ(result, AckDataBuffer::Aborted);

    // The pushed-ahead items are held up to a mebibyte in all.
    const auto half = Bytes(AckDataBuffer::kMostPrefetched / 2);
    const auto item = [&](uint32_t row) {
        return dt::ExtendedData(row, 0, Tuple(half));
    };
    buffer->AddPrefetched({item(1), item(2), item(3)});
    EXPECT_TRUE(buffer->HasPrefetched(1, 0));
    EXPECT_TRUE(buffer->HasPrefetched(2, 0));
    EXPECT_FALSE(buffer->HasPrefetched(3, 0));
    buffer->AddPrefetched({item(2)});
    EXPECT_EQ(buffer->GetPrefetchedLength(), AckDataBuffer::kMostPrefetched) << "a replacement fits";
}

TEST_F(AckDataBufferTest, PushedAheadItemsAreBoundedInNumberEvenWhenEmpty)
{
    // Empty items cost no bytes but an entry each: a partner's flood of them is cut off.
    std::vector<dt::ExtendedData> empty, small;
    for (uint32_t i = 0; i < 4 * AckDataBuffer::kMostPrefetchedItems; ++i) {
        empty.emplace_back(2, i, rdhelper::ByteArrayTuple());
        small.emplace_back(1, i, Tuple(Bytes(1)));
    }
    buffer->AddPrefetched(empty);
    buffer->AddPrefetched(small);
    EXPECT_TRUE(buffer->HasPrefetched(2, 0));
    EXPECT_FALSE(buffer->HasPrefetched(2, AckDataBuffer::kMostPrefetchedItems));
    EXPECT_FALSE(buffer->HasPrefetched(1, 0));
    EXPECT_EQ(buffer->GetPrefetchedLength(), 0u);

    // One served frees its place for another.
    buffer->Start(2, 0, 1);
    buffer->AddPrefetched({dt::ExtendedData(1, 0, Tuple(Bytes(1)))});
    EXPECT_TRUE(buffer->HasPrefetched(1, 0));
}

TEST_F(AckDataBufferTest, AReaderWaitsForTheWriterAcrossThreads)
{
    constexpr uint32_t kPackets = 300, kPacket = 3001;
    buffer->Start(0, AckDataBuffer::kNoIndex, uint64_t(kPackets) * kPacket);
    std::thread writer([&] {
        for (uint32_t i = 0; i < kPackets; ++i) {
            // Like the sender, no further than its window ahead of the acknowledgements.
            while (uint64_t(i) > uint64_t(Count(TransmissionStatus::Acknowledge)) + 20)
                std::this_thread::yield();
            ASSERT_TRUE(Append(Bytes(kPacket, uint8_t(i))));
        }
        buffer->SetState(AckDataBuffer::Success);
    });
    std::vector<uint8_t> received;
    int32_t result = 0;
    uint32_t count = 0;
    do {
        count = Read(result);
        received.insert(received.end(), piece.begin(), piece.end());
    } while (count == 4096 && result == AckDataBuffer::Success);
    writer.join();
    EXPECT_EQ(result, AckDataBuffer::Success);
    ASSERT_EQ(received.size(), size_t(kPackets) * kPacket);
    for (uint32_t i = 0; i < kPackets; ++i)
        ASSERT_EQ(received[size_t(i) * kPacket + 7], uint8_t(i + 7)) << i;
}

} // namespace
} // namespace ackdatabuffertest
