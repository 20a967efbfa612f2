#include "screen/CNameCache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace cnamecachetest {
namespace {

using rdshared::CNameCache;

class TableCache : public CNameCache {
public:
    std::wstring GetPreferredName(uint32_t id) override { return Find(preferred, id); }
    std::wstring GetComputerName(uint32_t id) override { return Find(computers, id); }
    std::wstring GetContactName(uint32_t id) override { return Find(contacts, id); }

    std::map<uint32_t, std::wstring> preferred, computers, contacts;

private:
    static std::wstring Find(const std::map<uint32_t, std::wstring>& table, uint32_t id)
    {
        const auto found = table.find(id);
        return found != table.end() ? found->second : std::wstring();
    }
};

// The interface's own form: no preferred name of its own.
class ListCache : public CNameCache {
public:
    std::wstring GetComputerName(uint32_t id) override { return id == 1 ? L"Office PC" : L""; }
    std::wstring GetContactName(uint32_t id) override { return id <= 2 ? L"Anna" : L""; }
};

} // namespace
} // namespace cnamecachetest

using namespace cnamecachetest;

TEST(CNameCache, TriesThePreferredNameOnlyWhenAskedThenTheComputerThenTheContact)
{
    TableCache cache;
    cache.preferred = {{1, L"Preferred"}};
    cache.computers = {{1, L"Computer"}, {2, L"Computer"}};
    cache.contacts = {{1, L"Contact"}, {2, L"Contact"}, {3, L"Contact"}};
    EXPECT_EQ(cache.GetName(1, true), L"Preferred");
    EXPECT_EQ(cache.GetName(1, false), L"Computer");
    EXPECT_EQ(cache.GetName(2, true), L"Computer");
    EXPECT_EQ(cache.GetName(3, false), L"Contact");
    EXPECT_EQ(cache.GetName(4, true), L"");
}

TEST(CNameCache, GetNamePrefersTheComputerNameWhenThereIsNoPreferredOne)
{
    ListCache cache;
    EXPECT_EQ(cache.GetPreferredName(1), L"");
    EXPECT_EQ(cache.GetName(1, true), L"Office PC");
    EXPECT_EQ(cache.GetName(1, false), L"Office PC");
    EXPECT_EQ(cache.GetName(2, true), L"Anna");
    EXPECT_EQ(cache.GetName(3, true), L"");
}

TEST(CNameCache, TheFirstInstanceMadeStays)
{
    CNameCache::ResetInstanceForTesting();
    EXPECT_EQ(CNameCache::GetInstance(), nullptr);
    const auto first = std::make_shared<TableCache>();
    EXPECT_TRUE(CNameCache::CreateInstance(first));
    EXPECT_FALSE(CNameCache::CreateInstance(std::make_shared<TableCache>()));
    EXPECT_EQ(CNameCache::GetInstance(), first);
    CNameCache::ResetInstanceForTesting();
}
