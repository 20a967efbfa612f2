// Request URLs taken apart by DecodeURLSchema (wide text in, decoded path and parameter map out)
// beside libcurl's unescaping of the same URL's UTF-8 form in one call: the decoding alone,
// without the split, the map or the conversions. Run in alternating batches; the counter
// ours_over_yardstick above 0.5 is within twice the yardstick's time. A second yardstick copies
// the finished result (the path and the map of wide texts): the least that making this result
// costs, whatever the decoding.
#include "core/TextConversion.h"
#include "gui/shell/DecodeURLSchema.h"

#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Sample {
    const char* name;
    std::wstring url;
};

std::wstring LongQuery()
{
    std::wstring url = L"files/list.cmd?";
    for (int i = 0; i < 24; ++i)
        url += L"name" + std::to_wstring(i) + L"=some%20value%2Fwith%3Descapes%20" + std::to_wstring(i) + L"&";
    return url + L"end=1";
}

const std::vector<Sample>& Samples()
{
    static const std::vector<Sample> samples = {
        {"command", L"abc.cmd?a=1&b=x%20y"},
        {"request", L"session/connect/?partnerId=123456789&mode=remote%20control&lang=de&token=ab%2Fcd%3D%3D&ts="
                    L"1700000000"},
        {"escapes", L"%E2%82%AC%20%C3%A9t%C3%A9/caf%C3%A9?q=%E4%B8%AD%E6%96%87&r=%F0%9F%98%80"},
        {"long", LongQuery()},
    };
    return samples;
}

void BM_DecodeURLSchemaBesideCurlUnescape(benchmark::State& state)
{
    const Sample& sample = Samples()[size_t(state.range(0))];
    const std::string utf8 = rdhelper::WStringToUtf8(sample.url);
    CURL* curl = curl_easy_init();
    if (!curl) {
        state.SkipWithError("curl_easy_init failed");
        return;
    }
    state.SetLabel(sample.name);
    rdbench::RunPairedBatches(
        state, 64, int64_t(utf8.size()),
        [&] {
            const rdgui::DecodeURLSchema decoded(sample.url);
            benchmark::DoNotOptimize(decoded.path.data());
            benchmark::DoNotOptimize(decoded.parameters.size());
        },
        [&] {
            int length = 0;
            char* plain = curl_easy_unescape(curl, utf8.data(), int(utf8.size()), &length);
            benchmark::DoNotOptimize(plain);
            curl_free(plain);
        });
    curl_easy_cleanup(curl);
}

void BM_DecodeURLSchemaBesideResultCopy(benchmark::State& state)
{
    const Sample& sample = Samples()[size_t(state.range(0))];
    const rdgui::DecodeURLSchema result(sample.url);
    state.SetLabel(sample.name);
    rdbench::RunPairedBatches(
        state, 64, int64_t(sample.url.size()),
        [&] {
            const rdgui::DecodeURLSchema decoded(sample.url);
            benchmark::DoNotOptimize(decoded.path.data());
            benchmark::DoNotOptimize(decoded.parameters.size());
        },
        [&] {
            const std::wstring path = result.path;
            const std::map<std::wstring, std::wstring> parameters = result.parameters;
            benchmark::DoNotOptimize(path.data());
            benchmark::DoNotOptimize(parameters.size());
        });
}

void BM_DecodeURLSchema(benchmark::State& state)
{
    const Sample& sample = Samples()[size_t(state.range(0))];
    state.SetLabel(sample.name);
    for (auto _ : state) {
        const rdgui::DecodeURLSchema decoded(sample.url);
        benchmark::DoNotOptimize(decoded.path.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CurlUnescape(benchmark::State& state)
{
    const Sample& sample = Samples()[size_t(state.range(0))];
    const std::string utf8 = rdhelper::WStringToUtf8(sample.url);
    CURL* curl = curl_easy_init();
    state.SetLabel(sample.name);
    for (auto _ : state) {
        int length = 0;
        char* plain = curl_easy_unescape(curl, utf8.data(), int(utf8.size()), &length);
        benchmark::DoNotOptimize(plain);
        curl_free(plain);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    curl_easy_cleanup(curl);
}

} // namespace

BENCHMARK(BM_DecodeURLSchemaBesideCurlUnescape)->DenseRange(0, 3);
BENCHMARK(BM_DecodeURLSchemaBesideResultCopy)->DenseRange(0, 3);
BENCHMARK(BM_DecodeURLSchema)->DenseRange(0, 3);
BENCHMARK(BM_CurlUnescape)->DenseRange(0, 3);

BENCHMARK_MAIN();
