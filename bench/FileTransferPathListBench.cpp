// Reading a partner's path list of 10 000 names (GetParamPathList: the last terminator, a split
// at each separator and every item converted to a UTF-8 path) beside the yardstick of a plain
// std::wstring::find loop over the same text that hands out each item as a wide string. The split
// takes one pass, so the two stay within a small factor of each other however long the list.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/FileTransferCommands.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kNames = 10000;

const std::wstring& ListText()
{
    static const std::wstring text = [] {
        std::wstring list;
        for (int i = 0; i < kNames; ++i) {
            // Every tenth name outside ASCII, as in a user's folder.
            list += (i % 10 == 0 ? L"Übersicht-" : L"document-") + std::to_wstring(i) + L".txt";
            if (i % 7 == 0)
                list += L'/';
            list += rddatatransceiver::kPathListSeparator;
        }
        list += rddatatransceiver::kPathListTerminator;
        return list;
    }();
    return text;
}

void BM_GetParamPathList(benchmark::State& state)
{
    rdhelper::BCommand command(rddatatransceiver::RDCmdFT_RequestDownload);
    command.SetParamString(rddatatransceiver::FTParam::PathList, ListText());
    for (auto _ : state) {
        std::vector<std::string> items =
            rddatatransceiver::GetParamPathList(command, rddatatransceiver::FTParam::PathList);
        benchmark::DoNotOptimize(items.data());
        if (items.size() != std::size_t(kNames))
            state.SkipWithError("wrong item count");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNames);
}

void BM_ParsePathList(benchmark::State& state)
{
    const std::wstring& text = ListText();
    for (auto _ : state) {
        std::vector<std::string> items = rddatatransceiver::ParsePathList(text);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNames);
}

// The yardstick: one find loop over the text, each item copied out.
void BM_WStringFindLoop(benchmark::State& state)
{
    const std::wstring& text = ListText();
    const std::wstring separator(rddatatransceiver::kPathListSeparator);
    const std::size_t end = text.rfind(rddatatransceiver::kPathListTerminator);
    for (auto _ : state) {
        std::vector<std::wstring> items;
        std::size_t start = 0;
        while (start < end) {
            std::size_t stop = text.find(separator, start);
            if (stop == std::wstring::npos || stop > end)
                stop = end;
            items.emplace_back(text, start, stop - start);
            start = stop + separator.size();
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNames);
}

} // namespace

BENCHMARK(BM_GetParamPathList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePathList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WStringFindLoop)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
