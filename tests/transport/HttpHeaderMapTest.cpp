/*
 * Checks a header list that keeps fields in the order they were added, duplicates included, and
 * finds them by whole name without regard to case. The lookup index is the delicate part: a copy,
 * a move or a clear must leave each map answering from its own entries.
 */
#include "transport/HttpHeaderMap.h"

#include <gtest/gtest.h>

using rdasiolib::HttpHeaderMap;

namespace {

std::vector<std::string> Names(const HttpHeaderMap& map)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : map)
        names.push_back(name);
    return names;
}

TEST(HttpHeaderMap, KeepsInsertionOrderAndFindsWithoutCase)
{
    HttpHeaderMap map;
    map.Add("Content-Type", "a");
    map.Add("Accept", "b");
    map.Add("content-type", "c");
    EXPECT_EQ(Names(map), (std::vector<std::string>{"Content-Type", "Accept", "content-type"}));
    EXPECT_EQ(map.FindValues("CONTENT-TYPE"), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(map.Find("accept").at(0), (HttpHeaderMap::Element{"Accept", "b"}));
    EXPECT_TRUE(map.Find("Content").empty());
    EXPECT_TRUE(HttpHeaderMap().Find("Accept").empty());
    EXPECT_FALSE(map.Contains("Content-Typ"));
    EXPECT_EQ(map.Size(), 3u);
}

TEST(HttpHeaderMap, CopiesAndMovesKeepTheirOwnIndex)
{
    HttpHeaderMap map;
    map.Add("A", "1");
    map.Add("b", "2");
    HttpHeaderMap copy = map;
    // The name b added before the copy and B added after it are one name to a lookup, so the copy
    // finds 2 and 3 while map must still find just 2.
    copy.Add("B", "3");
    EXPECT_EQ(map.FindValues("B"), std::vector<std::string>{"2"});
    EXPECT_EQ(copy.FindValues("B"), (std::vector<std::string>{"2", "3"}));

    HttpHeaderMap moved = std::move(copy);
    EXPECT_TRUE(copy.Empty());
    EXPECT_TRUE(copy.Find("A").empty());
    copy.Add("A", "again");
    EXPECT_EQ(copy.FindValues("a"), std::vector<std::string>{"again"});
    EXPECT_EQ(moved.FindValues("a"), std::vector<std::string>{"1"});
    moved.Clear();
    EXPECT_TRUE(moved.Find("b").empty());
}

} // namespace
