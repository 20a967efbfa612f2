#include "transport/CmdBufferImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

using rdasiolib::CmdBufferImpl;

namespace {

std::string Readable(const CmdBufferImpl& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

void Append(CmdBufferImpl& buffer, const std::string& bytes)
{
    buffer.GetStreamBuffer().sputn(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

TEST(CmdBufferImplTest, ReservedCapacityTakesTheWholeBatchWithoutMovingTheStorage)
{
    CmdBufferImpl buffer(100);
    EXPECT_EQ(buffer.Size(), 0u);
    const std::string batch(100, 'b');
    Append(buffer, batch.substr(0, 1));
    const uint8_t* start = buffer.Data();
    Append(buffer, batch.substr(1));
    EXPECT_EQ(buffer.Data(), start);
    EXPECT_EQ(buffer.GetConstStreamBuffer().Capacity(), 100u);
    EXPECT_EQ(Readable(buffer), batch);
}

TEST(CmdBufferImplTest, CopiedBytesAreExactlyTheReadableRegion)
{
    const std::string bytes("\x17\x24\x05\x00\x00" "hello", 10);
    CmdBufferImpl buffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(buffer.Size(), 10u);
    EXPECT_EQ(Readable(buffer), bytes);
    EXPECT_EQ(CmdBufferImpl::CopyOf(nullptr, 0)->Size(), 0u);
}

TEST(CmdBufferImplTest, CommitAndConsumeStopAtWhatIsThere)
{
    CmdBufferImpl buffer;
    std::memcpy(buffer.Prepare(4), "abcd", 4);
    buffer.Commit(10);
    EXPECT_EQ(Readable(buffer), "abcd") << "only the prepared bytes";
    buffer.Commit(5);
    EXPECT_EQ(buffer.Size(), 4u) << "nothing left prepared";

    buffer.Consume(1);
    EXPECT_EQ(Readable(buffer), "bcd");
    buffer.Consume(100);
    EXPECT_EQ(buffer.Size(), 0u);

    Append(buffer, "xy");
    buffer.Commit(8);
    EXPECT_EQ(Readable(buffer), "xy") << "appending leaves nothing prepared to commit";
}

TEST(CmdBufferImplTest, ReadsInChunksKeepUnconsumedBytesInFrontOfNewOnes)
{
    // A connection's read buffer: prepared chunks, partly consumed by its reader between reads.
    CmdBufferImpl buffer;
    std::string expected;
    for (int chunk = 0; chunk < 50; ++chunk) {
        const std::string bytes(1000 + chunk, char('a' + chunk % 26));
        std::memcpy(buffer.Prepare(8192), bytes.data(), bytes.size());
        buffer.Commit(bytes.size());
        expected += bytes;
        buffer.Consume(700);
        expected.erase(0, 700);
        ASSERT_EQ(Readable(buffer), expected) << "chunk " << chunk;
    }
    EXPECT_LT(buffer.GetConstStreamBuffer().Capacity(), 64u * 1024) << "consumed room is reused";
}

TEST(CmdBufferImplTest, StreamBufferWorksAsAStdStreambuf)
{
    CmdBufferImpl buffer;
    std::ostream out(&buffer.GetStreamBuffer());
    out << "header:" << 42;
    out.put('!');
    EXPECT_EQ(Readable(buffer), "header:42!");

    char taken[7];
    EXPECT_EQ(buffer.GetStreamBuffer().sgetn(taken, 7), 7);
    EXPECT_EQ(std::string(taken, 7), "header:");
    EXPECT_EQ(Readable(buffer), "42!") << "reading through the stream buffer consumes";
    buffer.Consume(3);
    EXPECT_EQ(buffer.GetStreamBuffer().sgetc(), std::char_traits<char>::eof());
}

TEST(CmdBufferImplTest, LargeBuffersOneAfterAnotherHaveTheirOwnCapacityAndBytes)
{
    // Framed batches of large commands, each released before the next is made, as a carrier's
    // writes go; and one that grows past the size of the previous batch while it is filled.
    for (std::size_t capacity : {300000u, 200000u, 290000u, 70000u, 300000u}) {
        SCOPED_TRACE(capacity);
        CmdBufferImpl buffer(capacity);
        const std::string batch(capacity, char('a' + capacity % 26));
        Append(buffer, batch);
        EXPECT_EQ(buffer.GetConstStreamBuffer().Capacity(), capacity) << "the exact room of the batch";
        EXPECT_EQ(Readable(buffer), batch);
    }
    CmdBufferImpl grown(100000);
    std::string expected(100000, 'x');
    Append(grown, expected);
    Append(grown, "tail");
    expected += "tail";
    EXPECT_EQ(Readable(grown), expected);
}
