#include "settings/SettingsDomainBase.h"

#include <gtest/gtest.h>

using namespace rdhelper;

namespace {

std::vector<std::pair<std::wstring, PropertyValue>> Walk(const SettingsDomainBase& domain)
{
    std::vector<std::pair<std::wstring, PropertyValue>> seen;
    domain.ForEach([&](const std::wstring& key, const PropertyValue& value) { seen.emplace_back(key, value); });
    return seen;
}

} // namespace

TEST(SettingsDomainBaseTest, AbsentAndUndefinedValuesReadAsUndefinedButUndefinedKeepsTheKey)
{
    SettingsDomainBase domain;
    EXPECT_EQ(domain.GetValue(L"a"), PropertyValue{});
    domain.SetValue(L"a", PropertyValue{});
    EXPECT_EQ(domain.GetValue(L"a"), PropertyValue{});
    EXPECT_EQ(Walk(domain), (std::vector<std::pair<std::wstring, PropertyValue>>{{L"a", PropertyValue{}}}));
}

TEST(SettingsDomainBaseTest, SetReplacesAndWalkIsInCodeUnitOrder)
{
    SettingsDomainBase domain;
    domain.SetValue(L"ab", int32_t{1});
    domain.SetValue(L"a", std::wstring(L"x"));
    domain.SetValue(L"B", true);
    domain.SetValue(L"a", int32_t{2});
    EXPECT_EQ(domain.GetValue(L"a"), PropertyValue(int32_t{2}));
    EXPECT_EQ(Walk(domain), (std::vector<std::pair<std::wstring, PropertyValue>>{
                                {L"B", true}, {L"a", int32_t{2}}, {L"ab", int32_t{1}}}));
}

TEST(SettingsDomainBaseTest, WalkCallbackMayUseTheSameDomain)
{
    SettingsDomainBase domain;
    domain.SetValue(L"k", int32_t{1});
    domain.ForEach([&](const std::wstring& key, const PropertyValue&) {
        EXPECT_EQ(domain.GetValue(key), PropertyValue(int32_t{1}));
        domain.SetValue(key + L"2", int32_t{2});
    });
    EXPECT_EQ(domain.GetValue(L"k2"), PropertyValue(int32_t{2}));
}
