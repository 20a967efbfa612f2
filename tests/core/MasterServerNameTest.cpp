#include "core/MasterServerName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using rdhelper::DefaultMasterHosts;

namespace {

std::wstring Host(uint32_t number)
{
    return L"master" + std::to_wstring(number) + L".rondelmark.invalid";
}

} // namespace

TEST(MasterServerNameTest, ConfiguredNameWinsUnlessForced)
{
    DefaultMasterHosts hosts;
    EXPECT_EQ(hosts.GetMasterServerName(17, L"master.example", false), L"master.example");
    EXPECT_EQ(hosts.GetMasterServerName(0, L"master.example", false), L"master.example");
    EXPECT_EQ(hosts.ChosenIndex(), -1);
    EXPECT_EQ(hosts.GetMasterServerName(17, L"master.example", true), Host(2));
}

TEST(MasterServerNameTest, TheFirstHintChoosesForGood)
{
    DefaultMasterHosts hosts;
    EXPECT_EQ(hosts.GetMasterServerName(17, L"", false), Host(2));
    EXPECT_EQ(hosts.GetMasterServerName(5, L"", false), Host(2));
    EXPECT_EQ(hosts.GetMasterServerName(0, L"", true), Host(2));
    EXPECT_EQ(hosts.ChosenIndex(), 1);

    DefaultMasterHosts sixteen;
    EXPECT_EQ(sixteen.GetMasterServerName(16, L"", false), Host(1));
    DefaultMasterHosts last;
    EXPECT_EQ(last.GetMasterServerName(0xFFFFFFFFu, L"", false), Host(16));
}

TEST(MasterServerNameTest, WithoutAHintARandomHostIsChosenOnce)
{
    std::set<std::wstring> all;
    for (uint32_t n = 1; n <= 16; ++n)
        all.insert(Host(n));
    std::set<int32_t> chosen;
    for (int round = 0; round < 64; ++round) {
        DefaultMasterHosts hosts;
        const std::wstring first = hosts.GetMasterServerName(0, L"", false);
        EXPECT_TRUE(all.count(first)) << first;
        EXPECT_EQ(hosts.GetMasterServerName(3, L"", false), first);
        chosen.insert(hosts.ChosenIndex());
    }
    // Sixty-four draws from sixteen hosts land on one host with a chance of 16^-63.
    EXPECT_GT(chosen.size(), 1u);
}

TEST(MasterServerNameTest, ConcurrentFirstCallersSeeOneChoice)
{
    DefaultMasterHosts hosts;
    std::vector<std::wstring> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = hosts.GetMasterServerName(static_cast<uint32_t>(i + 1), L"", false); });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::wstring& host : seen)
        EXPECT_EQ(host, seen[0]);
}

TEST(MasterServerNameTest, ListFromAnotherBuildName)
{
    DefaultMasterHosts hosts(L"gw.example.test");
    EXPECT_EQ(hosts.GetMasterServerName(12, L"", false), L"gw13.example.test");
}

TEST(MasterServerNameTest, TheProcessWideChoiceHolds)
{
    const std::wstring first = rdhelper::GetMasterServerName(3, L"", false);
    EXPECT_EQ(first.substr(0, 6), L"master");
    EXPECT_EQ(rdhelper::GetMasterServerName(9, L"", true), first);
    EXPECT_EQ(rdhelper::GetMasterServerName(9, L"master.example", false), L"master.example");
}
