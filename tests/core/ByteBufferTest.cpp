/*
 * Pins down who owns the bytes of a ByteBuffer. Copying and assigning duplicate them unless the
 * constructor is told to share, which the tests show by changing the source and looking at the
 * other buffers. Bytes and Text convert from and to strings so that contents can be compared. The
 * rest covers joining, equality, moving and Base64.
 */
#include "core/ByteBuffer.h"

#include <gtest/gtest.h>

#include <string>

using rdhelper::ByteBuffer;

namespace {

ByteBuffer Bytes(const std::string& text)
{
    return ByteBuffer(text.data(), uint32_t(text.size()));
}

// Answers for an empty buffer first, so GetData isn't read when there may be no array behind it.
std::string Text(const ByteBuffer& buffer)
{
    return buffer.IsEmpty() ? std::string() : std::string(reinterpret_cast<const char*>(buffer.GetData().get()), buffer.GetLength());
}

} // namespace

TEST(ByteBuffer, CopiesCopyTheBytes)
{
    ByteBuffer source = Bytes("abc");
    ByteBuffer copy(source);
    ByteBuffer assigned;
    assigned = source;
    ByteBuffer unshared(source, false);
    ByteBuffer rebuilt(source.GetData(), 3, false);
    source.GetData()[0] = 'X';
    for (const ByteBuffer* other : {&copy, &assigned, &unshared, &rebuilt}) {
        EXPECT_EQ(Text(*other), "abc");
        // Equal text alone could hide a late copy, so the arrays themselves must differ too.
        EXPECT_NE(other->GetData(), source.GetData());
    }
}

TEST(ByteBuffer, SharingIsExplicit)
{
    ByteBuffer source = Bytes("abc");
    ByteBuffer shared(source, true);
    ByteBuffer sharedArray(source.GetData(), 3, true);
    source.GetData()[0] = 'X';
    EXPECT_EQ(Text(shared), "Xbc");
    EXPECT_EQ(Text(sharedArray), "Xbc");
    EXPECT_EQ(source.GetTuple().data, source.GetData());
    EXPECT_EQ(source.GetTuple().length, 3u);
    auto copied = source.CopyData();
    EXPECT_NE(copied, source.GetData());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copied.get()), 3), "Xbc");
}

TEST(ByteBuffer, AssignmentToItselfKeepsTheBytes)
{
    ByteBuffer buffer = Bytes("abc");
    const auto* before = buffer.GetData().get();
    ByteBuffer& alias = buffer;
    buffer = alias;
    EXPECT_EQ(Text(buffer), "abc");
    // Assignment normally makes a new array, so the unchanged pointer shows that self-assignment
    // leaves the buffer alone.
    EXPECT_EQ(buffer.GetData().get(), before);
}

TEST(ByteBuffer, ConcatenationAndEquality)
{
    ByteBuffer sum = Bytes("ab") + Bytes("cde");
    EXPECT_EQ(sum.GetLength(), 5u);
    EXPECT_EQ(Text(sum), "abcde");
    // An empty operand adds nothing, and two of them give an empty buffer.
    EXPECT_EQ(Text(ByteBuffer() + Bytes("x")), "x");
    EXPECT_TRUE((ByteBuffer() + ByteBuffer()).IsEmpty());

    EXPECT_EQ(Bytes("abc"), Bytes("abc"));
    EXPECT_NE(Bytes("abc"), Bytes("abd"));
    EXPECT_NE(Bytes("abc"), Bytes("ab"));
    EXPECT_EQ(ByteBuffer(), ByteBuffer(nullptr, 0));
}

TEST(ByteBuffer, LengthOnlyAndMove)
{
    ByteBuffer sized(16);
    EXPECT_EQ(sized.GetLength(), 16u);
    EXPECT_NE(sized.GetData(), nullptr);
    EXPECT_TRUE(ByteBuffer(0u).IsEmpty());

    ByteBuffer moved(std::move(sized));
    EXPECT_EQ(moved.GetLength(), 16u);
    // Reading `sized` after the move is intended: a moved-from buffer must be empty.
    EXPECT_TRUE(sized.IsEmpty());
}

TEST(ByteBuffer, Base64)
{
    EXPECT_EQ(Bytes("Man").ToBase64(), "TWFu");
    // Two input bytes fill three Base64 characters, so one "=" pads the group to four.
    EXPECT_EQ(Bytes("Ma").ToBase64(), "TWE=");
    EXPECT_EQ(ByteBuffer().ToBase64(), "");
}
