#include "transport/HttpRequestParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rdasiolib::HttpHeaderField;
using rdasiolib::HttpRequestHead;
using rdasiolib::HttpRequestParser;
using R = HttpRequestParser::ParseResult;

namespace {

struct ParsedRequest {
    R result;
    size_t consumed;
    HttpRequestHead head;
};

ParsedRequest ParseAll(const std::string& bytes)
{
    ParsedRequest p{};
    uint32_t state = 0;
    const HttpRequestParser::Outcome outcome = HttpRequestParser::Parse(p.head, state, bytes);
    p.result = outcome.result;
    p.consumed = outcome.consumed;
    return p;
}

R ResultOf(const std::string& bytes) { return ParseAll(bytes).result; }

using RequestFields = std::vector<HttpHeaderField>;

} // namespace

TEST(HttpRequestParserTest, RequestLineAndFields)
{
    const std::string request = "GET /din.aspx?s=00000001&p=10000001 HTTP/1.1\r\n"
                                "Host: example\r\n"
                                "User-Agent: DynGate\r\n"
                                "Host: second\r\n"
                                "\r\n"
                                "BODY";
    const ParsedRequest p = ParseAll(request);
    EXPECT_EQ(p.result, R::Complete);
    EXPECT_EQ(p.consumed, request.size() - 4);  // the body stays
    EXPECT_EQ(p.head.method, "GET");
    EXPECT_EQ(p.head.uri, "/din.aspx?s=00000001&p=10000001");
    EXPECT_EQ(p.head.versionMajor, 1);
    EXPECT_EQ(p.head.versionMinor, 1);
    EXPECT_EQ(p.head.headers, (RequestFields{{"Host", "example"}, {"User-Agent", "DynGate"}, {"Host", "second"}}));
}

TEST(HttpRequestParserTest, LenientRequestLines)
{
    const std::pair<std::string, std::string> accepted[] = {
        {"\r\n\r\nGET / HTTP/1.0\r\n\r\n", "GET / 1.0"},          // leading empty lines
        {" \tpost /x HTTP/1.0\n\n", "post /x 1.0"},               // blanks first, method not folded
        {"GET\t/a  \t HTTP/1.1\n\n", "GET /a 1.1"},               // tab and several blanks
        {"GET / HTTP/1.1 \r\n\r\n", "GET / 1.1"},                 // blank before the line end
        {"GET / HTTP/1.1\n\n", "GET / 1.1"},                      // LF alone, twice
        {"GET / HTTP/1.1\r\r\n\r\r\n", "GET / 1.1"},              // CR is dropped where a line may end
        {"GET / HTTP/12.345\n\n", "GET / 12.345"},
        {"GET / HTTP/1.1 2\n\n", "GET / 1.12"},                   // digits after blanks still count
        {"GET /\xff\x80 HTTP/1.0\n\n", "GET /\xff\x80 1.0"},      // high bytes in the URI
    };
    for (const auto& [request, expected] : accepted) {
        const ParsedRequest p = ParseAll(request);
        ASSERT_EQ(p.result, R::Complete) << request;
        EXPECT_EQ(p.consumed, request.size()) << request;
        EXPECT_EQ(p.head.method + " " + p.head.uri + " " + std::to_string(p.head.versionMajor) + "." +
                      std::to_string(p.head.versionMinor),
                  expected);
    }
}

TEST(HttpRequestParserTest, ValuesAfterTheColon)
{
    const std::pair<std::string, RequestFields> cases[] = {
        {"Host:example\n", {{"Host", "example"}}},
        {"Host: example\n", {{"Host", "example"}}},
        {"Host:  example\n", {{"Host", " example"}}},    // one blank is skipped, the next is value
        {"Host:\texample\n", {{"Host", "example"}}},
        {"Host:\n", {{"Host", ""}}},
        {"Host: a\rb\r\n", {{"Host", "ab"}}},            // CR inside a value is dropped
        {"Host: \xc3\xa9t\xe9\n", {{"Host", "\xc3\xa9t\xe9"}}},
        {"A: one\n two\n\tthree\n", {{"A", "onetwothree"}}},  // continuations join without a blank
        {"A: one\n   \n", {{"A", "one"}}},               // a blank-only continuation adds nothing
        {"X-`!#$%&'*+-.^_|~: v\n", {{"X-`!#$%&'*+-.^_|~", "v"}}},
    };
    for (const auto& [fields, expected] : cases) {
        const ParsedRequest p = ParseAll("GET / HTTP/1.1\r\n" + fields + "\r\n");
        ASSERT_EQ(p.result, R::Complete) << fields;
        EXPECT_EQ(p.head.headers, expected) << fields;
    }
}

TEST(HttpRequestParserTest, Errors)
{
    const std::string errors[] = {
        "G{T / HTTP/1.1\n\n",           // separator in the method
        "G\xe9T / HTTP/1.1\n\n",        // high byte in the method
        "GET\n",                        // the line ends inside the request line
        "GET /\n",
        "GET / HTTP/1.\n",              // the minor version needs a digit
        "GET / HTTP/.1\n",
        "GET / HTTP/1x1\n",
        "GET / http/1.1\n",
        "GET / HTTP/1.1x\n",
        "GET / HTTP/1.1\n continued\n",  // a continuation before any field
        "GET / HTTP/1.1\nHo(st: x\n",
        "GET / HTTP/1.1\nHo@st: x\n",
        "GET / HTTP/1.1\nHo/st: x\n",
        "GET / HTTP/1.1\nHost x\n",      // the line ends inside the name
        "GET / HTTP/1.1\nHost: a\x01\n",
        "GET / HTTP/1.1\nHost: a\x7f\n",
        "GET / HTTP/1.1\nHost: a\n \x7f\n",
        "GET / HTTP/1.1\n:x\n",
        "GET /a\x01 HTTP/1.1\n",
    };
    for (const std::string& request : errors)
        EXPECT_EQ(ResultOf(request), R::Error) << request;

    // The count tells where: the byte that failed is the last one taken.
    EXPECT_EQ(ParseAll("GET / HTTP/1.1\nHo(st: x\n\n").consumed, 18u);
    // A state out of range refuses everything.
    HttpRequestHead head;
    uint32_t state = 18;
    EXPECT_EQ(HttpRequestParser::Consume(head, state, 'G'), R::Error);
    // A field state without a field is refused rather than touching a field that is not there.
    for (uint32_t fieldState : {14u, 15u, 16u, 17u}) {
        state = fieldState;
        EXPECT_EQ(HttpRequestParser::Consume(head, state, 'a'), R::Error) << fieldState;
    }
}

TEST(HttpRequestParserTest, ReadsInPiecesGiveTheSameHead)
{
    const std::string request = "\r\nPOST  /dout.aspx?s=1&p=2 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
                                "X:  a\r\n b\r\n\r\nhello";
    const ParsedRequest whole = ParseAll(request);
    ASSERT_EQ(whole.result, R::Complete);
    for (size_t piece : {1u, 2u, 7u, 13u}) {
        HttpRequestHead head;
        uint32_t state = 0;
        size_t taken = 0;
        R result = R::NeedMore;
        while (result == R::NeedMore && taken < request.size()) {
            const std::string part = request.substr(taken, piece);
            const HttpRequestParser::Outcome outcome = HttpRequestParser::Parse(head, state, part);
            result = outcome.result;
            taken += outcome.consumed;
            if (result == R::NeedMore) {
                EXPECT_EQ(outcome.consumed, part.size());
            }
        }
        EXPECT_EQ(result, R::Complete) << piece;
        EXPECT_EQ(taken, whole.consumed) << piece;
        EXPECT_EQ(head.method, whole.head.method);
        EXPECT_EQ(head.uri, whole.head.uri);
        EXPECT_EQ(head.headers, whole.head.headers) << piece;
    }
    EXPECT_EQ(whole.head.headers, (RequestFields{{"Host", "h"}, {"Content-Length", "5"}, {"X", " ab"}}));
    // Nothing yet is NeedMore with nothing taken.
    EXPECT_EQ(ParseAll("").result, R::NeedMore);
    EXPECT_EQ(ParseAll("GET / HTTP/1.1\r\nHost: h\r\n").result, R::NeedMore);
}

TEST(HttpRequestParserTest, VersionNumbersWrapAsThirtyTwoBits)
{
    const ParsedRequest p = ParseAll("GET / HTTP/4294967297.0\n\n");
    ASSERT_EQ(p.result, R::Complete);
    EXPECT_EQ(p.head.versionMajor, 1);
}

TEST(HttpRequestParserTest, HeadIsBounded)
{
    const std::string longest(HttpRequestParser::kMaxFieldLength - 1, 'a');
    EXPECT_EQ(ResultOf("GET /" + longest + " HTTP/1.1\n\n"), R::Complete);
    EXPECT_EQ(ResultOf("GET /" + longest + "a HTTP/1.1\n\n"), R::Error);
    EXPECT_EQ(ResultOf("GET / HTTP/1.1\nA: " + longest + "a\n\n"), R::Complete);
    EXPECT_EQ(ResultOf("GET / HTTP/1.1\nA: " + longest + "aa\n\n"), R::Error);
    EXPECT_EQ(ResultOf("GET / HTTP/1.1\nA: " + longest + "a\n b\n\n"), R::Error);  // continued past the bound
    EXPECT_EQ(ResultOf(std::string(HttpRequestParser::kMaxFieldLength + 1, 'G') + " / HTTP/1.1\n\n"), R::Error);

    std::string fields;
    for (size_t i = 0; i < HttpRequestParser::kMaxHeaderFields; ++i)
        fields += "F: v\n";
    EXPECT_EQ(ResultOf("GET / HTTP/1.1\n" + fields + "\n"), R::Complete);
    EXPECT_EQ(ResultOf("GET / HTTP/1.1\n" + fields + "F: v\n\n"), R::Error);
}
