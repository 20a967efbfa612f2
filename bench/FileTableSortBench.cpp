// Sorting a table of 100 000 rows (varied names, types, sizes and dates) by name and by size in
// both directions, beside std::stable_sort of the same entries by the same key alone. The paired
// rows give ours_over_yardstick (above 1 is faster).
#include "support/PairedBatches.h"
#include "ui/files/FileTableModel.h"
#include "ui/files/FileTableSortProxy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kRows = 100000;

std::vector<rdgui::FileTableEntry> Entries()
{
    std::mt19937 random(11);
    const wchar_t* const stems[] = {L"Report", L"photo", L"Invoice", L"notes", L"backup", L"Video", L"data"};
    const wchar_t* const extensions[] = {L".pdf", L".jpg", L".txt", L".tar.gz", L".mkv", L""};
    std::vector<rdgui::FileTableEntry> entries;
    entries.reserve(kRows);
    for (int64_t i = 0; i < kRows; ++i) {
        rdgui::FileTableEntry entry;
        entry.name = std::wstring(stems[random() % 7]) + L" " + std::to_wstring(random() % 60000) + extensions[random() % 6];
        entry.directory = random() % 10 == 0;
        entry.type = entry.directory ? L"Folder" : L"File";
        if (!entry.directory)
            entry.size = random() % 5000000;
        entry.modificationDate = int64_t(1600000000 + random() % 100000000);
        entries.push_back(std::move(entry));
    }
    return entries;
}

struct Table {
    Table() : proxy(model)
    {
        model.Append(rdgui::FileTableEntry::NavigateUpwardsEntry());
        model.Append(Entries());
        proxy.Reset();
        plain = Entries();
    }
    rdgui::FileTableModel model;
    rdgui::FileTableSortProxy proxy;
    std::vector<rdgui::FileTableEntry> plain;
};

Table& Shared()
{
    static Table table;
    return table;
}

// Our sort by the column, in either direction (each call undoes the last order).
void Ours(Table& table, rdgui::FileTableColumn column, bool& ascending)
{
    ascending = !ascending;
    table.proxy.Sort(rdgui::FileTableSortDescriptor(column, ascending));
    benchmark::DoNotOptimize(table.proxy.SourceRow(0));
}

void Yardstick(Table& table, rdgui::FileTableColumn column, bool& ascending)
{
    ascending = !ascending;
    std::vector<rdgui::FileTableEntry>& entries = table.plain;
    if (column == rdgui::FileTableColumn::Name)
        std::stable_sort(entries.begin(), entries.end(), [up = ascending](const auto& a, const auto& b) {
            return up ? a.name < b.name : b.name < a.name;
        });
    else
        std::stable_sort(entries.begin(), entries.end(), [up = ascending](const auto& a, const auto& b) {
            return up ? a.size < b.size : b.size < a.size;
        });
    benchmark::DoNotOptimize(entries.front().name.data());
}

void BM_PairedSortWithStableSort(benchmark::State& state)
{
    Table& table = Shared();
    const auto column = rdgui::FileTableColumn(state.range(0));
    bool oursUp = true;
    bool plainUp = true;
    rdbench::RunPairedBatches(
        state, 1, kRows, [&] { Ours(table, column, oursUp); }, [&] { Yardstick(table, column, plainUp); });
    state.SetLabel(column == rdgui::FileTableColumn::Name ? "by name" : "by size");
}
BENCHMARK(BM_PairedSortWithStableSort)
    ->Arg(int(rdgui::FileTableColumn::Name))
    ->Arg(int(rdgui::FileTableColumn::Size))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
