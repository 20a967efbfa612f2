#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "transport/HttpClient.h"
#include "transport/MultipartFormDataBuilder.h"

#include <gtest/gtest.h>

using rdasiolib::MultipartFormDataBuilder;

namespace {

std::string Text(const std::shared_ptr<boost::asio::streambuf>& body)
{
    return std::string(static_cast<const char*>(body->data().data()), body->size());
}

// The body with the builder's boundary written as B.
std::string WithB(MultipartFormDataBuilder& builder)
{
    const std::string boundary = builder.Boundary();
    std::string text = Text(builder.Finish());
    std::string replaced;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(boundary, from)) != std::string::npos; from = at + boundary.size())
        replaced.append(text, from, at - from).append(1, 'B');
    return replaced.append(text, from, std::string::npos);
}

TEST(MultipartFormDataBuilder, PartLayouts)
{
    {
        MultipartFormDataBuilder builder;
        EXPECT_EQ(Text(builder.Finish()), "--" + builder.Boundary() + "--\r\n");
    }
    {
        MultipartFormDataBuilder builder;
        ASSERT_TRUE(builder.AddPart("a", "1"));
        EXPECT_EQ(WithB(builder), "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n");
    }
    {
        MultipartFormDataBuilder builder;
        ASSERT_TRUE(builder.AddPart("empty", ""));
        EXPECT_EQ(WithB(builder), "--B\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--B--\r\n");
    }
    {
        MultipartFormDataBuilder builder;
        const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x00, 0x0D, 0x0A};
        rdasiolib::HttpHeaders extra;
        extra.Add("X-One", "1");
        extra.Add("x-one", "2");
        ASSERT_TRUE(builder.AddPart("picture", png, sizeof(png), "a\"b\\c.png", "image/png", extra));
        ASSERT_TRUE(builder.AddPart("raw", png, 2, "", "", {}));
        EXPECT_EQ(WithB(builder), "--B\r\nContent-Disposition: form-data; name=\"picture\"; filename=\"a\\\"b\\\\c.png\"\r\n"
                                  "Content-Type: image/png\r\nX-One: 1\r\nx-one: 2\r\n\r\n" +
                                      std::string(reinterpret_cast<const char*>(png), sizeof(png)) +
                                      "\r\n--B\r\nContent-Disposition: form-data; name=\"raw\"\r\n\r\n\x89P\r\n--B--\r\n");
    }
}

TEST(MultipartFormDataBuilder, QuotesAndBackslashesInNamesAreEscaped)
{
    MultipartFormDataBuilder builder;
    ASSERT_TRUE(builder.AddPart("x\"; filename=\"evil", "v"));
    EXPECT_EQ(WithB(builder),
              "--B\r\nContent-Disposition: form-data; name=\"x\\\"; filename=\\\"evil\"\r\n\r\nv\r\n--B--\r\n");
}

TEST(MultipartFormDataBuilder, LineBreaksAndNulAreRefused)
{
    MultipartFormDataBuilder builder;
    const std::string bad[] = {"a\r\nb", "a\nb", std::string("a\0b", 3)};
    for (const std::string& text : bad) {
        EXPECT_FALSE(builder.AddPart(text, "v"));
        EXPECT_FALSE(builder.AddPart("n", reinterpret_cast<const uint8_t*>("v"), 1, text, "text/plain"));
        EXPECT_FALSE(builder.AddPart("n", reinterpret_cast<const uint8_t*>("v"), 1, "f", text));
        rdasiolib::HttpHeaders badValue;
        badValue.Add("X-A", text);
        EXPECT_FALSE(builder.AddPart("n", "v", badValue));
        rdasiolib::HttpHeaders badName;
        badName.Add(text, "1");
        EXPECT_FALSE(builder.AddPart("n", "v", badName));
    }
    // Line breaks inside the data are data.
    EXPECT_TRUE(builder.AddPart("n", "line\r\nbreak"));
    EXPECT_EQ(WithB(builder), "--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nline\r\nbreak\r\n--B--\r\n");
}

TEST(MultipartFormDataBuilder, BoundaryAndContentType)
{
    MultipartFormDataBuilder first;
    MultipartFormDataBuilder second;
    EXPECT_NE(first.Boundary(), second.Boundary());
    for (const auto* builder : {&first, &second}) {
        EXPECT_EQ(builder->Boundary().size(), 24u);
        EXPECT_EQ(builder->Boundary().substr(22), "==");
    }
    const auto before = first.GetContentTypeHeader();
    EXPECT_EQ(before, std::make_pair(std::string("Content-Type"), "multipart/form-data; boundary=" + first.Boundary()));
    first.Finish();
    EXPECT_EQ(first.GetContentTypeHeader(), before);
}

TEST(MultipartFormDataBuilder, UploadReachesTheServerUnchanged)
{
    rdtest::FakeHttpServer server([](const rdtest::HttpRequestRecord&) {
        rdtest::HttpAnswer answer;
        answer.body = "{\"ok\":true}";
        return answer;
    });
    MultipartFormDataBuilder builder;
    ASSERT_TRUE(builder.AddPart("account", "42"));
    const std::string picture(70000, '\x7f');
    ASSERT_TRUE(builder.AddPart("picture", reinterpret_cast<const uint8_t*>(picture.data()), picture.size(), "me.png",
                                "image/png"));
    rdasiolib::HttpHeaders headers;
    const auto [name, value] = builder.GetContentTypeHeader();
    headers.Add(name, value);
    const std::shared_ptr<boost::asio::streambuf> body = builder.Finish();
    const std::string sent = Text(body);
    {
        rdasiolib::HttpClient client = rdasiolib::HttpClient::Create(*rdhelper::CIOService::GetIOService(), {});
        rdasiolib::HttpRequest request = client.CreateRequest();
        rdtest::HttpRun run;
        request.Start(server.Url("/upload"), run.Callbacks(request), body, headers);
        const rdtest::HttpRunResult result = run.Wait();
        EXPECT_EQ(result.code, 200);
        EXPECT_EQ(result.body, "{\"ok\":true}");
        EXPECT_EQ(result.uploaded, sent.size());
    }
    const rdtest::HttpRequestRecord seen = server.Requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.Header("Content-Type"), value);
    EXPECT_EQ(seen.body, sent);
    rdtest::SettleIOService();
}

} // namespace
