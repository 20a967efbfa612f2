#include "transport/HttpResponseBuffer.h"

#include <gtest/gtest.h>

using rdasiolib::HttpResponseBuffer;

namespace {

TEST(HttpResponseBuffer, AppendsChunksInOrderAndReadsWithoutConsuming)
{
    auto buffer = HttpResponseBuffer::Create();
    EXPECT_EQ(boost::get<0>(buffer->GetData()), 0ul);
    auto receive = buffer->ResponseReceiveCallback();
    receive(boost::asio::buffer("abc", 3));
    receive(boost::asio::buffer("", 0));
    receive(boost::asio::buffer("defgh", 5));
    EXPECT_EQ(buffer->GetString(), "abcdefgh");
    EXPECT_EQ(buffer->GetString(), "abcdefgh");
    const auto [count, bytes] = buffer->GetData();
    EXPECT_EQ(count, 8ul);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), count), "abcdefgh");
}

TEST(HttpResponseBuffer, ChunksForAGoneBufferAreDropped)
{
    auto buffer = HttpResponseBuffer::Create();
    auto receive = buffer->ResponseReceiveCallback();
    buffer.reset();
    receive(boost::asio::buffer("abc", 3));
}

TEST(HttpResponseBuffer, StreamBufferReceiverGetsEachChunkInABufferOfItsOwn)
{
    std::vector<std::shared_ptr<boost::asio::streambuf>> received;
    rdasiolib::HttpRequest::ResponseReceiveCallback receive(
        [&received](std::shared_ptr<boost::asio::streambuf> chunk) { received.push_back(std::move(chunk)); });
    receive(boost::asio::buffer("ab", 2));
    receive(boost::asio::buffer("cde", 3));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0], received[1]);
    EXPECT_EQ(received[1]->size(), 3u);
    EXPECT_EQ(std::string(static_cast<const char*>(received[1]->data().data()), 3), "cde");
}

} // namespace
