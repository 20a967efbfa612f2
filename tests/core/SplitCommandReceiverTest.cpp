#include "core/BCommand.h"
#include "core/SplitCommandReceiver.h"
#include "core/ToCCommands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace rdhelper;
using SplitBytes = std::vector<uint8_t>;
using SplitOutcome = SplitCommandReceiver::Outcome;

// Serialised record of type 9 with one parameter of `length` bytes.
SplitBytes WireRecord(uint32_t length)
{
    BCommand record(9);
    SplitBytes value(length);
    std::iota(value.begin(), value.end(), uint8_t(3));
    record.SetParam(1, value.data(), int32_t(length));
    const ByteArrayTuple bytes = record.Serialize();
    return SplitBytes(bytes.begin(), bytes.end());
}

SplitBytes Slice(const SplitBytes& bytes, size_t from, size_t to)
{
    return SplitBytes(bytes.begin() + from, bytes.begin() + std::min(to, bytes.size()));
}

// The session-key body of `plain`, cut as the sender does.
SplitBytes SessionKeyBody(const SplitBytes& plain, const SessionKey& key)
{
    std::vector<CCommand> out;
    SplitIntoCCommands(out, plain.data(), uint32_t(plain.size()), key, nullptr, CMD_BUDDY_ENCRYPTED);
    return SplitBytes(out[0].GetData(), out[0].GetData() + out[0].GetLength());
}

class SplitCommandReceiverTest : public ::testing::Test {
protected:
    SplitOutcome Feed(const SplitBytes& body, uint16_t type = CMD_BUDDY)
    {
        return receiver.Receive(type, body.data(), uint32_t(body.size()), record);
    }

    SplitCommandReceiver receiver;
    BCommand record;
};

TEST_F(SplitCommandReceiverTest, FullSizeBodiesWaitForTheShortOneThatEndsTheRecord)
{
    const uint32_t full = SplitCommandReceiver::PlainFullSize;
    const SplitBytes wire = WireRecord(full + 10);
    EXPECT_EQ(Feed(Slice(wire, 0, full)), SplitOutcome::Pending);
    EXPECT_EQ(receiver.PendingSize(), full);
    EXPECT_EQ(Feed(Slice(wire, full, wire.size())), SplitOutcome::Complete);
    EXPECT_FALSE(receiver.HasPending());
    EXPECT_EQ(record.GetParam(1).length, full + 10);

    // One byte short of the limit ends the record: it is dropped.
    EXPECT_EQ(Feed(Slice(wire, 0, full - 1)), SplitOutcome::Dropped);
    EXPECT_FALSE(receiver.HasPending());
}

TEST_F(SplitCommandReceiverTest, AShortBodyThatDoesNotCompleteDropsThePendingRecord)
{
    const uint32_t full = SplitCommandReceiver::PlainFullSize;
    const SplitBytes wire = WireRecord(3 * full);
    EXPECT_EQ(Feed(Slice(wire, 0, full)), SplitOutcome::Pending);
    EXPECT_EQ(Feed(Slice(wire, full, full + 100)), SplitOutcome::Dropped);
    EXPECT_FALSE(receiver.HasPending());

    // The next record starts afresh.
    const SplitBytes small = WireRecord(50);
    EXPECT_EQ(Feed(small), SplitOutcome::Complete);
    EXPECT_EQ(record.GetParam(1).length, 50u);
}

TEST_F(SplitCommandReceiverTest, AnUndecodableBodyLeavesThePendingRecordAlone)
{
    const SessionKeyPtr key = CreateSessionKey();
    receiver.SetSessionKey(key);
    const SplitBytes wire = WireRecord(31744 + 100);
    const SplitBytes first = SessionKeyBody(Slice(wire, 0, 31744), *key);
    const SplitBytes last = SessionKeyBody(Slice(wire, 31744, wire.size()), *key);
    ASSERT_EQ(first.size(), SplitCommandReceiver::SessionKeyFullSize);

    EXPECT_EQ(Feed(first, CMD_BUDDY_ENCRYPTED), SplitOutcome::Pending);
    SplitBytes corrupt = last;
    corrupt[0] ^= 1;
    EXPECT_EQ(Feed(corrupt, CMD_BUDDY_ENCRYPTED), SplitOutcome::Dropped);
    EXPECT_TRUE(receiver.HasPending());
    EXPECT_EQ(Feed(SplitBytes(130, 1), CMD_BUDDY_ENCRYPTED), SplitOutcome::Dropped) << "130 bytes: no whole blocks";
    EXPECT_EQ(Feed(last, CMD_BUDDY_ENCRYPTED), SplitOutcome::Complete);
    EXPECT_EQ(record.GetParam(1).length, 31744u + 100);

    receiver.SetSessionKey(nullptr);
    EXPECT_EQ(Feed(last, CMD_BUDDY_ENCRYPTED), SplitOutcome::Dropped);
}

TEST_F(SplitCommandReceiverTest, ARecordAnnouncingMoreThanTheCapIsDroppedAtOnce)
{
    SplitBytes header = {9, 1, 1, 0, 0, 0, 0x10}; // one parameter of 256 MiB
    header.resize(SplitCommandReceiver::PlainFullSize, 0);
    EXPECT_EQ(Feed(header), SplitOutcome::Dropped);
    EXPECT_FALSE(receiver.HasPending());
}

TEST_F(SplitCommandReceiverTest, PendingBytesNeverExceedTheCap)
{
    // 255 parameters of 70000 bytes each: every entry fits the cap, their sum does not.
    SplitBytes stream = {9, 255};
    for (int id = 0; id < 255; ++id) {
        const SplitBytes entry = {uint8_t(id), 0x70, 0x11, 0x01, 0x00};
        stream.insert(stream.end(), entry.begin(), entry.end());
        stream.resize(stream.size() + 70000, uint8_t(id));
    }
    const uint32_t full = SplitCommandReceiver::PlainFullSize;
    bool dropped = false;
    for (size_t offset = 0; offset < stream.size() && !dropped; offset += full) {
        const SplitOutcome outcome = Feed(Slice(stream, offset, offset + full));
        EXPECT_LE(receiver.PendingSize(), SplitCommandReceiver::MaxPendingSize);
        dropped = outcome == SplitOutcome::Dropped;
        EXPECT_NE(outcome, SplitOutcome::Complete);
    }
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(receiver.HasPending());
}

TEST_F(SplitCommandReceiverTest, RsaBodiesNeedTheOwnKey)
{
    // 128 bytes that are no RSA cipher text under the own key are dropped, not taken as clear.
    EXPECT_EQ(Feed(SplitBytes(128, 0), CMD_BUDDY_ENCRYPTED), SplitOutcome::Dropped);
}

} // namespace
