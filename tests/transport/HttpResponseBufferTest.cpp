/*
 * Exercises the sink that gathers an HTTP response body. The first tests feed its receive callback
 * by hand, including after the buffer is gone, and check the callback variant that hands out
 * stream buffers. The last one runs real requests against a local server to see how the size limit
 * decides the outcome of the request.
 */
#include "transport/HttpResponseBuffer.h"

#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "transport/HttpClient.h"

#include <gtest/gtest.h>

using rdasiolib::HttpRequestStatus;
using rdasiolib::HttpResponseBuffer;

namespace {

TEST(HttpResponseBuffer, AppendsChunksInOrderAndReadsWithoutConsuming)
{
    auto buffer = HttpResponseBuffer::Create();
    // Reading before the first chunk must give a count of zero rather than fail.
    EXPECT_EQ(boost::get<0>(buffer->GetData()), 0ul);
    auto receive = buffer->ResponseReceiveCallback();
    receive(boost::asio::buffer("abc", 3));
    // An empty chunk between two others must add nothing: 3 + 0 + 5 bytes give the count of 8
    // below.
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
    // The callback outlives the buffer here, so it must not keep the buffer alive or touch it once
    // it has gone.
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

class HttpResponseBufferServerTest : public rdtest::HttpClientFixture {};

// A server that answers with more than the buffer takes: the request fails instead of finishing
// with a cut body, and the buffer lets go of what it had collected.
TEST_F(HttpResponseBufferServerTest, ABodyBeyondTheLimitFailsTheRequest)
{
    constexpr std::size_t kDefault = HttpResponseBuffer::kDefaultLimit;
    struct Row {
        uint32_t limit;
        std::size_t bodySize;
        bool chunked;
        HttpRequestStatus state;
        std::size_t kept;
    };
    // A body of exactly the limit is kept whole, and one byte more fails whether its size is
    // announced or it comes chunked. The last row repeats that larger body under a doubled limit,
    // which shows that the limit belongs to the buffer.
    const Row rows[] = {
        {HttpResponseBuffer::kDefaultLimit, kDefault, false, HttpRequestStatus::Finished, kDefault},
        {HttpResponseBuffer::kDefaultLimit, kDefault + 1, false, HttpRequestStatus::Failed, 0},
        {HttpResponseBuffer::kDefaultLimit, kDefault + 1, true, HttpRequestStatus::Failed, 0},
        {2 * HttpResponseBuffer::kDefaultLimit, kDefault + 1, false, HttpRequestStatus::Finished, kDefault + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.bodySize << (row.chunked ? " chunked" : " sized"));
        rdtest::FakeHttpServer server([&row](const rdtest::HttpRequestRecord&) {
            rdtest::HttpAnswer answer;
            answer.body.assign(row.bodySize, 'x');
            answer.chunked = row.chunked;
            answer.chunkSize = 65536;
            return answer;
        });
        rdasiolib::HttpClient client = rdasiolib::HttpClient::Create(rdtest::IOService(), {});
        rdasiolib::HttpRequest request = client.CreateRequest();
        auto buffer = HttpResponseBuffer::Create(row.limit);
        rdtest::HttpRun run;
        rdasiolib::HttpRequest::Callbacks callbacks = run.Callbacks(request);
        // Set after the run has filled in its callbacks and before they are moved into Start, so
        // that the body goes to the buffer under test.
        callbacks.onResponseData = buffer->ResponseReceiveCallback();
        request.Start(server.Url("/"), std::move(callbacks), {});
        const rdtest::HttpRunResult result = run.Wait();
        EXPECT_EQ(result.state, row.state);
        EXPECT_EQ(result.error.empty(), row.state == HttpRequestStatus::Finished);
        EXPECT_EQ(boost::get<0>(buffer->GetData()), row.kept);
    }
}

} // namespace
