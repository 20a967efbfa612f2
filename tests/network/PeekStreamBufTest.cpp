// Looking at prepared room before it is committed: only as far as the last Prepare reached, and
// never at committed bytes; the room is bounded by the maximum size.
#include "network/PeekStreamBuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using rdasiolib::PeekStreamBuf;
using rdasiolib::PeekStreamException;

std::string PeekFailure(PeekStreamBuf& buffer, std::size_t count)
{
    try {
        buffer.Peek(count);
        return "";
    } catch (const PeekStreamException& e) {
        return e.what();
    }
}

TEST(PeekStreamBuf, PeeksIntoThePreparedRoomOnly)
{
    PeekStreamBuf buffer;
    EXPECT_EQ(PeekFailure(buffer, 0), "");
    EXPECT_EQ(PeekFailure(buffer, 1), "output sequence too short");
    std::memcpy(buffer.Prepare(3), "abc", 3);
    buffer.Commit(3);
    uint8_t* room = buffer.Prepare(8);
    room[0] = 'x';
    EXPECT_EQ(buffer.Peek(8), room);
    EXPECT_EQ(buffer.Peek(0), room);
    EXPECT_EQ(PeekFailure(buffer, 9), "output sequence too short");

    buffer.Commit(8);
    EXPECT_EQ(PeekFailure(buffer, 1), "output sequence too short");
    EXPECT_EQ(buffer.Size(), 11u);
    EXPECT_EQ(buffer.Data()[3], 'x');
}

TEST(PeekStreamBuf, RoomBeyondTheMaximumSizeIsRefused)
{
    PeekStreamBuf buffer(10);
    buffer.Prepare(4);
    buffer.Commit(4);
    EXPECT_NO_THROW(buffer.Prepare(6));
    EXPECT_THROW(buffer.Prepare(7), std::length_error);
}

} // namespace
