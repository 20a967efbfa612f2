// Parses arbitrary bytes as an HTTP request head, whole, in pieces of a size the first byte picks
// and one byte at a time through Consume; all three must agree. A complete head, written out again, must parse to the same head.
#include "transport/HttpRequestParser.h"

#include <cstdlib>
#include <string>

using rdasiolib::HttpRequestHead;
using rdasiolib::HttpRequestParser;

namespace {

bool SameHead(const HttpRequestHead& a, const HttpRequestHead& b)
{
    return a.method == b.method && a.uri == b.uri && a.versionMajor == b.versionMajor &&
           a.versionMinor == b.versionMinor && a.headers == b.headers;
}

std::string Written(const HttpRequestHead& head)
{
    std::string text = head.method + " " + head.uri + " HTTP/" + std::to_string(uint32_t(head.versionMajor)) + "." +
                       std::to_string(uint32_t(head.versionMinor)) + "\r\n";
    for (const auto& field : head.headers)
        text += field.name + ": " + field.value + "\r\n";
    return text + "\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] % 16 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    HttpRequestHead whole;
    uint32_t state = 0;
    const HttpRequestParser::Outcome all = HttpRequestParser::Parse(whole, state, bytes);
    if (all.consumed > bytes.size() || (all.result == HttpRequestParser::NeedMore && all.consumed != bytes.size()))
        std::abort();

    HttpRequestHead pieces;
    uint32_t pieceState = 0;
    HttpRequestParser::Outcome last{HttpRequestParser::NeedMore, 0};
    size_t taken = 0;
    while (last.result == HttpRequestParser::NeedMore && taken < bytes.size()) {
        last = HttpRequestParser::Parse(pieces, pieceState, bytes.substr(taken, piece));
        taken += last.consumed;
    }
    if (last.result != all.result || taken != all.consumed || pieceState != state || !SameHead(whole, pieces))
        std::abort();

    HttpRequestHead single;
    uint32_t singleState = 0;
    HttpRequestParser::ParseResult singleResult = HttpRequestParser::NeedMore;
    size_t used = 0;
    while (singleResult == HttpRequestParser::NeedMore && used < bytes.size())
        singleResult = HttpRequestParser::Consume(single, singleState, uint8_t(bytes[used++]));
    if (singleResult != all.result || used != all.consumed || singleState != state || !SameHead(whole, single))
        std::abort();

    if (all.result == HttpRequestParser::Complete) {
        if (whole.method.empty() || whole.uri.empty() || whole.headers.size() > HttpRequestParser::kMaxHeaderFields)
            std::abort();
        const std::string again = Written(whole);
        HttpRequestHead reparsed;
        uint32_t reparsedState = 0;
        const HttpRequestParser::Outcome outcome = HttpRequestParser::Parse(reparsed, reparsedState, again);
        if (outcome.result != HttpRequestParser::Complete || outcome.consumed != again.size() ||
            !SameHead(whole, reparsed))
            std::abort();
    }
    return 0;
}
