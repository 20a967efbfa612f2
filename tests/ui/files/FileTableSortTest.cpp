// The tables' order: the chosen column decides in either direction, the other columns break
// ties, ".." stays on top, and rows that arrive in batches end where one sort would put them.
#include "ui/files/FileTableModel.h"
#include "ui/files/FileTableSortProxy.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace filetablesorttest {
namespace {

using rdgui::FileTableColumn;
using rdgui::FileTableEntry;
using rdgui::FileTableSortDescriptor;

FileTableEntry Entry(std::wstring name, std::wstring type, std::optional<uint64_t> size, std::optional<int64_t> date)
{
    FileTableEntry entry;
    entry.name = std::move(name);
    entry.type = std::move(type);
    entry.size = size;
    entry.modificationDate = date;
    return entry;
}

std::vector<std::wstring> Names(const rdgui::FileTableSortProxy& proxy)
{
    std::vector<std::wstring> names;
    for (std::size_t row = 0; row < proxy.RowCount(); ++row)
        names.push_back(proxy.Entry(row).name);
    return names;
}

TEST(FileTableSortTest, TheChosenColumnDecidesInEitherDirectionAndDotDotStaysOnTop)
{
    rdgui::FileTableModel model;
    model.Append({Entry(L"beta.txt", L"File", 30, 200), Entry(L"Alpha", L"Folder", std::nullopt, 300),
                  FileTableEntry::NavigateUpwardsEntry(), Entry(L"gamma.txt", L"File", 10, 100),
                  Entry(L"alpha", L"File", 20, 100)});
    rdgui::FileTableSortProxy proxy(model);
    proxy.Reset();

    struct Case {
        FileTableColumn column;
        bool ascending;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        // "Alpha" and "alpha" tie on the name; the type breaks the tie ("File" before "Folder").
        {FileTableColumn::Name, true, {L"..", L"alpha", L"Alpha", L"beta.txt", L"gamma.txt"}},
        {FileTableColumn::Name, false, {L"..", L"gamma.txt", L"beta.txt", L"alpha", L"Alpha"}},
        {FileTableColumn::Type, false, {L"..", L"Alpha", L"alpha", L"beta.txt", L"gamma.txt"}},
        // A folder has no size: nothing sorts before any size.
        {FileTableColumn::Size, true, {L"..", L"Alpha", L"gamma.txt", L"alpha", L"beta.txt"}},
        {FileTableColumn::Size, false, {L"..", L"beta.txt", L"alpha", L"gamma.txt", L"Alpha"}},
        {FileTableColumn::ModificationDate, false, {L"..", L"Alpha", L"beta.txt", L"alpha", L"gamma.txt"}},
    };
    for (const Case& c : cases) {
        proxy.Sort(FileTableSortDescriptor(c.column, c.ascending));
        EXPECT_EQ(Names(proxy), c.names) << "column " << int(c.column) << (c.ascending ? " ascending" : " descending");
    }
}

TEST(FileTableSortTest, RowsAddedInBatchesEndWhereOneSortPutsThem)
{
    std::mt19937 random(7);
    std::vector<FileTableEntry> entries;
    for (int i = 0; i < 3000; ++i)
        entries.push_back(Entry(L"f" + std::to_wstring(random() % 500), i % 3 ? L"File" : L"Folder",
                                random() % 4 ? std::optional<uint64_t>(random() % 50) : std::nullopt, int64_t(i)));

    for (const bool ascending : {true, false}) {
        rdgui::FileTableModel whole;
        whole.Append(FileTableEntry::NavigateUpwardsEntry());
        whole.Append(std::vector<FileTableEntry>(entries));
        rdgui::FileTableSortProxy once(whole);
        once.Reset();
        once.Sort(FileTableSortDescriptor(FileTableColumn::Size, ascending));

        rdgui::FileTableModel batched;
        rdgui::FileTableSortProxy merged(batched);
        merged.Sort(FileTableSortDescriptor(FileTableColumn::Size, ascending));
        batched.Append(FileTableEntry::NavigateUpwardsEntry());
        merged.TakeAppendedRows();
        for (std::size_t first = 0; first < entries.size(); first += 700) {
            const std::size_t shown = merged.RowCount();
            batched.Append(std::vector<FileTableEntry>(entries.begin() + std::ptrdiff_t(first),
                                                       entries.begin() + std::ptrdiff_t(std::min(first + 700, entries.size()))));
            merged.TakeAppendedRows();
            if (!merged.IsSortedFrom(shown))
                merged.MergeFrom(shown);
        }
        ASSERT_EQ(merged.RowCount(), once.RowCount());
        for (std::size_t row = 0; row < once.RowCount(); ++row)
            ASSERT_EQ(merged.SourceRow(row), once.SourceRow(row)) << "row " << row;
        EXPECT_EQ(merged.Entry(0).name, L"..");
    }
}

} // namespace
} // namespace filetablesorttest
