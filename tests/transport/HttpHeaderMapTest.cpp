#include "transport/HttpHeaderMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using rdasiolib::HttpHeaderMap;
using Elements = std::vector<HttpHeaderMap::Element>;

namespace {

Elements All(const HttpHeaderMap& map) { return Elements(map.begin(), map.end()); }

Elements Found(const HttpHeaderMap& map, const std::string& name)
{
    const HttpHeaderMap::Found found = map.Find(name);
    return Elements(found.begin(), found.end());
}

HttpHeaderMap Sample()
{
    HttpHeaderMap map;
    map.Add("Content-Type", "application/octet-stream");
    map.Add("Accept", "*/*");
    map.Add("content-type", "text/plain");
    map.Add("Content-Length", "5");
    map.Add("CONTENT-TYPE", "third");
    return map;
}

} // namespace

TEST(HttpHeaderMapTest, KeepsInsertionOrderAndFindsWithoutRegardToCase)
{
    const HttpHeaderMap map = Sample();
    EXPECT_EQ(map.Size(), 5u);
    EXPECT_EQ(All(map), (Elements{{"Content-Type", "application/octet-stream"},
                                  {"Accept", "*/*"},
                                  {"content-type", "text/plain"},
                                  {"Content-Length", "5"},
                                  {"CONTENT-TYPE", "third"}}));
    const Elements contentTypes{
        {"Content-Type", "application/octet-stream"}, {"content-type", "text/plain"}, {"CONTENT-TYPE", "third"}};
    for (const char* name : {"CONTENT-TYPE", "content-type", "Content-Type"})
        EXPECT_EQ(Found(map, name), contentTypes) << name;
    EXPECT_EQ(map.FindValues("content-length"), std::vector<std::string>{"5"});
    EXPECT_TRUE(map.Contains("accept"));
}

TEST(HttpHeaderMapTest, FindsNothingForAbsentNamesAndPrefixes)
{
    const HttpHeaderMap map = Sample();
    for (const char* name : {"Content", "Content-Typ", "Content-Types", "Expect", ""}) {
        EXPECT_TRUE(map.Find(name).empty()) << name;
        EXPECT_FALSE(map.Contains(name)) << name;
    }
    const HttpHeaderMap empty;
    EXPECT_TRUE(empty.Find("Content-Type").empty());
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(HttpHeaderMapTest, NameOrderUpperCasesAndPutsPrefixesFirst)
{
    const HttpHeaderMap::NameLess less;
    EXPECT_TRUE(less("Content", "Content-Type"));
    EXPECT_FALSE(less("Content-Type", "Content"));
    EXPECT_FALSE(less("accept", "ACCEPT"));
    EXPECT_FALSE(less("ACCEPT", "accept"));
    EXPECT_TRUE(less("a_", "B"));    // 'A' < 'B' decides before '_'
    EXPECT_TRUE(less("Z", "_"));     // '_' (0x5F) sorts after the upper-cased letters
    EXPECT_TRUE(less("z", "_"));
    EXPECT_FALSE(less("\xe9", "\xc9"));  // only a to z are folded
    EXPECT_TRUE(less("\xc9", "\xe9"));
}

TEST(HttpHeaderMapTest, MovedFromMapIsEmptyAndUsable)
{
    HttpHeaderMap source = Sample();
    HttpHeaderMap moved(std::move(source));
    EXPECT_EQ(moved.Find("content-type").size(), 3u);
    EXPECT_TRUE(source.Empty());
    EXPECT_TRUE(source.Find("Content-Type").empty());
    source.Add("Expect", "");
    EXPECT_EQ(All(source), (Elements{{"Expect", ""}}));

    HttpHeaderMap assigned;
    assigned.Add("Old", "gone");
    assigned = std::move(moved);
    EXPECT_FALSE(assigned.Contains("Old"));
    EXPECT_EQ(All(assigned), All(Sample()));
    EXPECT_EQ(Found(assigned, "CONTENT-length"), (Elements{{"Content-Length", "5"}}));
    EXPECT_TRUE(moved.Empty());
    EXPECT_TRUE(moved.Find("Accept").empty());
}

TEST(HttpHeaderMapTest, CopyIsIndependent)
{
    HttpHeaderMap original = Sample();
    HttpHeaderMap copy(original);
    original.Clear();
    EXPECT_TRUE(original.Find("Accept").empty());
    copy.Add("accept", "text/html");
    EXPECT_EQ(Found(copy, "ACCEPT"), (Elements{{"Accept", "*/*"}, {"accept", "text/html"}}));

    HttpHeaderMap assigned;
    assigned = copy;
    copy.Clear();
    EXPECT_EQ(assigned.Size(), 6u);
    EXPECT_EQ(assigned.FindValues("Content-Type"), (std::vector<std::string>{"application/octet-stream", "text/plain", "third"}));
}
