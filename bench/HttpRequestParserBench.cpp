// Request heads per second through the byte-wise head parser, beside a memchr splitter that only
// cuts the same head into lines and finds each colon: the least any parser of these heads must do.
#include "transport/HttpRequestParser.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

using rdasiolib::HttpRequestHead;
using rdasiolib::HttpRequestParser;

// What a tunnel client sends for one read request.
const std::string kTunnelHead = "GET /din.aspx?s=12345678&id=987654321&client=DynGate&p=10000042 HTTP/1.1\r\n"
                                "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; DynGate)\r\n"
                                "Host: router1.example.com\r\n"
                                "Cache-Control: no-cache\r\n"
                                "Connection: Keep-Alive\r\n"
                                "\r\n";

// A browser-like head with many fields.
std::string BrowserHead()
{
    std::string head = "GET /selftest?lang=en HTTP/1.1\r\nHost: localhost\r\n";
    for (int i = 0; i < 20; ++i)
        head += "X-Field-" + std::to_string(i) + ": some value of moderate length " + std::to_string(i) + "\r\n";
    return head + "\r\n";
}

void RunParser(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        HttpRequestHead head;
        uint32_t parserState = 0;
        const auto outcome = HttpRequestParser::Parse(head, parserState, text);
        benchmark::DoNotOptimize(outcome);
        benchmark::DoNotOptimize(head.headers.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Lines up to the empty one, each split at its first colon into two views.
void RunSplitter(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        const char* at = text.data();
        const char* end = at + text.size();
        size_t fields = 0;
        while (at < end) {
            const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!lf)
                break;
            std::string_view line(at, size_t(lf - at));
            at = lf + 1;
            if (line.empty() || line == "\r")
                break;
            if (const void* colon = std::memchr(line.data(), ':', line.size())) {
                benchmark::DoNotOptimize(colon);
                ++fields;
            }
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ParserTunnelHead(benchmark::State& state) { RunParser(state, kTunnelHead); }
void BM_MemchrSplitterTunnelHead(benchmark::State& state) { RunSplitter(state, kTunnelHead); }
void BM_ParserBrowserHead(benchmark::State& state) { RunParser(state, BrowserHead()); }
void BM_MemchrSplitterBrowserHead(benchmark::State& state) { RunSplitter(state, BrowserHead()); }

BENCHMARK(BM_ParserTunnelHead);
BENCHMARK(BM_MemchrSplitterTunnelHead);
BENCHMARK(BM_ParserBrowserHead);
BENCHMARK(BM_MemchrSplitterBrowserHead);

} // namespace

BENCHMARK_MAIN();
