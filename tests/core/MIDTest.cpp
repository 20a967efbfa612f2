#include "core/MACAddressSelection.h"
#include "core/MID.h"
#include "session/MIDHandling.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rdhelper;

namespace {

class NoSelection : public MACAddressSelection {
public:
    void Refresh() override {}
};

class FakeProvider : public MIDHandling {
public:
    FakeProvider(int32_t version, std::wstring text)
        : MIDHandling(std::make_shared<NoSelection>()), version(version), text(std::move(text))
    {
    }
    std::wstring GetText() override
    {
        ++asked;
        return text;
    }
    int32_t GetVersion() override { return version; }

    int32_t version;
    std::wstring text;
    int asked = 0;
};

// Keeps its "stored" version in memory and counts the calls.
class TestMID : public MID {
public:
    TestMID() : MID(std::make_shared<NoSelection>()) {}
    void LoadVersion() override
    {
        ++loads;
        SetMIDVersion(stored);
    }
    void StoreVersion() override
    {
        ++stores;
        stored = GetMIDVersion();
    }
    int32_t GetBetaVersion() override { return 0; }

    int32_t stored = 0;
    int loads = 0;
    int stores = 0;
};

} // namespace

TEST(MID, StartsWithAnEmptyVersionZero)
{
    TestMID mid;
    EXPECT_EQ(mid.GetMID(), L"");
    EXPECT_EQ(mid.GetMIDVersion(), 0);
    EXPECT_EQ(mid.GetHistory(), (MID::History{{0, L""}}));
}

TEST(MID, SetVersionKeepsOnlyZeroAndBelowAndAlwaysStores)
{
    TestMID mid;
    auto provider = std::make_shared<FakeProvider>(0, L"zero");
    mid.AddProvider(provider);
    mid.RefreshAll();

    const std::pair<int32_t, int32_t> cases[] = {{3, 0}, {-1, -1}, {0, 0}, {0, 0}, {-7, -7}};
    int stores = mid.stores;
    for (const auto& [given, current] : cases) {
        mid.SetMIDVersion(given);
        EXPECT_EQ(mid.GetMIDVersion(), current) << given;
        EXPECT_EQ(mid.stores, ++stores) << given;
    }
    EXPECT_THROW(mid.GetMID(), MIDHistoryNotFoundException);
    mid.SetMIDVersion(0);
    EXPECT_EQ(mid.GetMID(), L"zero");
}

TEST(MID, RefreshAllRecordsEveryProviderAndLoadsTheVersion)
{
    TestMID mid;
    mid.stored = -1;
    auto zero = std::make_shared<FakeProvider>(0, L"zero");
    auto minusOne = std::make_shared<FakeProvider>(-1, L"minus one");
    mid.AddProvider(zero);
    mid.AddProvider(minusOne);
    mid.RefreshAll();
    EXPECT_EQ(mid.GetHistory(), (MID::History{{-1, L"minus one"}, {0, L"zero"}}));
    EXPECT_EQ(mid.loads, 1);
    EXPECT_EQ(mid.GetMIDVersion(), -1);
    EXPECT_EQ(mid.GetMID(), L"minus one");

    // RefreshCurrent asks only the version-0 providers, then stores.
    zero->text = L"zero again";
    minusOne->text = L"changed";
    const int stores = mid.stores;
    mid.RefreshCurrent();
    EXPECT_EQ(minusOne->asked, 1);
    EXPECT_EQ(mid.GetHistory(), (MID::History{{-1, L"minus one"}, {0, L"zero again"}}));
    EXPECT_EQ(mid.stores, stores + 1);
}

TEST(MID, TheLaterProviderOfAVersionWins)
{
    TestMID mid;
    mid.AddProvider(std::make_shared<FakeProvider>(0, L"first"));
    mid.AddProvider(std::make_shared<FakeProvider>(0, L"second"));
    mid.RefreshAll();
    EXPECT_EQ(mid.GetMID(), L"second");
    mid.RefreshCurrent();
    EXPECT_EQ(mid.GetMID(), L"second");
}

// The version is read without the lock while other threads refresh and set it.
TEST(MID, ReadersAndWritersOnSeveralThreads)
{
    TestMID mid;
    mid.AddProvider(std::make_shared<FakeProvider>(0, L"zero"));
    mid.RefreshAll();
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            mid.RefreshCurrent();
            mid.SetMIDVersion(0);
        }
    });
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(mid.GetMIDVersion(), 0);
        EXPECT_EQ(mid.GetMID(), L"zero");
    }
    writer.join();
}

TEST(MID, ProcessWideInstance)
{
    EXPECT_EQ(MID::GetInstance(), nullptr);
    auto mid = std::make_shared<TestMID>();
    MID::SetInstance(mid);
    EXPECT_EQ(MID::GetInstance(), mid);
    MID::SetInstance(nullptr);
}
