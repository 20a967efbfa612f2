// Reads the head of an HTTP/1.x request (request line and header fields) one byte at a time, as
// the bytes arrive on the incoming HTTP tunnel connection, which keeps the parser's state number
// beside the head between reads. Bodies, header meanings and URI escapes are the connection's.
// Lenient where clients are: blank lines before the request, tabs or several blanks between the
// parts of the request line, CR anywhere a line may end, and LF alone as a line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rdasiolib {

struct HttpHeaderField {
    std::string name;   // as sent
    std::string value;  // without the blank that follows the colon
    bool operator==(const HttpHeaderField&) const = default;
};

struct HttpRequestHead {
    std::string method;  // as sent, not case-folded
    std::string uri;     // as sent, not unescaped
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    std::vector<HttpHeaderField> headers;  // in the order received, duplicates included
};

class HttpRequestParser {
public:
    enum ParseResult : uint32_t { Error = 0, Complete = 1, NeedMore = 2 };

    // The state number an owner keeps; anything above InHeaderValue makes every byte an error.
    enum State : uint32_t {
        BeforeMethod = 0,
        InMethod,
        BeforeUri,
        InUri,
        ExpectH,
        ExpectT1,
        ExpectT2,
        ExpectP,
        ExpectSlash,
        MajorFirstDigit,
        MajorDigits,
        MinorFirstDigit,
        MinorDigits,
        LineStart,
        Continuation,
        InHeaderName,
        AfterColon,
        InHeaderValue,
    };

    // The head is bounded here, since the connection that reads it is bounded only by time-outs:
    // a longer method, URI, name or value, or one field more, is an error.
    static constexpr size_t kMaxFieldLength = 8192;
    static constexpr size_t kMaxHeaderFields = 100;

    struct Outcome {
        ParseResult result;
        size_t consumed;  // the bytes taken; those after a complete head are the body's
        bool operator==(const Outcome&) const = default;
    };

    // Applies one byte to the head. The owner starts each request with state 0 and an empty head.
    static ParseResult Consume(HttpRequestHead& head, uint32_t& state, uint8_t byte);
    // Consumes from the front until the head is complete, an error is found or the bytes run out.
    static Outcome Parse(HttpRequestHead& head, uint32_t& state, std::span<const uint8_t> bytes);
    static Outcome Parse(HttpRequestHead& head, uint32_t& state, std::string_view bytes)
    {
        return Parse(head, state, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
};

} // namespace rdasiolib
