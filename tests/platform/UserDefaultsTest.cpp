#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

using rdplatform::UserDefaults;
using rdplatform::UserDefaultsValue;

namespace {

void Register(UserDefaults& defaults, std::vector<const char*> args)
{
    args.insert(args.begin(), "rondelmark");
    defaults.RegisterArguments(static_cast<int>(args.size()), args.data());
}

} // namespace

TEST(UserDefaultsTest, CommandLinePairsBecomeTexts)
{
    UserDefaults defaults;
    Register(defaults, {"-Module", "OV", "stray", "--gtest_filter=x", "-Offset", "-1", "-", "-Name",
                        "Gr\xC3\xBC\xC3\x9F\xFF", "-Dangling"});
    EXPECT_EQ(defaults.ObjectForKey("Module"), UserDefaultsValue(L"OV"));
    EXPECT_EQ(defaults.IntegerForKey("Offset"), -1);
    EXPECT_EQ(defaults.StringForKey("Name"), L"Grüß\uFFFD");
    EXPECT_TRUE(defaults.ObjectForKey("Dangling").IsNil());
    EXPECT_TRUE(defaults.ObjectForKey("gtest_filter=x").IsNil());
    EXPECT_TRUE(defaults.ObjectForKey("-gtest_filter=x").IsNil());

    // A later registration replaces the value.
    Register(defaults, {"-Module", "PQ"});
    EXPECT_EQ(defaults.StringForKey("Module"), L"PQ");
}

TEST(UserDefaultsTest, BooleanTextsAndNumbers)
{
    UserDefaults defaults;
    const std::pair<const wchar_t*, bool> texts[] = {
        {L"YES", true}, {L"yes", true},  {L"true", true},  {L"TRUE", true}, {L" 1 ", true}, {L"-2", true},
        {L"NO", false}, {L"false", false}, {L"0", false}, {L"00", false},  {L"", false},    {L"yesterday", false},
        {L"1.5", false}, {L"99999999999999999999", true},
    };
    for (const auto& [text, expected] : texts) {
        defaults.SetObject("Flag", text);
        EXPECT_EQ(defaults.BoolForKey("Flag"), expected) << "text '" << std::string(text, text + wcslen(text)) << "'";
    }
    defaults.SetObject("Flag", int32_t{2});
    EXPECT_TRUE(defaults.BoolForKey("Flag"));
    defaults.SetObject("Flag", 0.0);
    EXPECT_FALSE(defaults.BoolForKey("Flag"));
    defaults.SetObject("Flag", UserDefaultsValue::Data{1});
    EXPECT_FALSE(defaults.BoolForKey("Flag"));
    EXPECT_FALSE(defaults.BoolForKey("Missing"));
}

TEST(UserDefaultsTest, TypedReadsOfTextsAndNumbers)
{
    UserDefaults defaults;
    defaults.SetObject("Count", L"  42 apples");
    EXPECT_EQ(defaults.IntegerForKey("Count"), 42);
    defaults.SetObject("Count", L"-99999999999999999999");
    EXPECT_EQ(defaults.IntegerForKey("Count"), INT64_MIN);
    defaults.SetObject("Ratio", L"2.5");
    EXPECT_EQ(defaults.DoubleForKey("Ratio"), 2.5);
    defaults.SetObject("Ratio", int64_t{7});
    EXPECT_EQ(defaults.StringForKey("Ratio"), L"7");
    defaults.SetObject("Ratio", 0.25);
    EXPECT_EQ(defaults.StringForKey("Ratio"), L"0.25");
    defaults.SetObject("Ratio", UserDefaultsValue::Array{});
    EXPECT_EQ(defaults.StringForKey("Ratio"), std::nullopt);
    EXPECT_EQ(defaults.StringForKey("Missing"), std::nullopt);
}

TEST(UserDefaultsTest, NumberConversionsOfTheValue)
{
    EXPECT_EQ(UserDefaultsValue(int64_t{0x100000005}).IntValue(), 5);
    EXPECT_EQ(UserDefaultsValue(-3.9).IntValue(), -3);
    EXPECT_EQ(UserDefaultsValue(1e300).IntValue(), INT32_MAX);
    EXPECT_EQ(UserDefaultsValue(std::nan("")).LongLongValue(), 0);
    EXPECT_EQ(UserDefaultsValue(L"3000000000").IntValue(), INT32_MAX);
    EXPECT_EQ(UserDefaultsValue(L"-2147483648").IntValue(), INT32_MIN);
    EXPECT_EQ(UserDefaultsValue(true).DoubleValue(), 1.0);
    EXPECT_EQ(UserDefaultsValue(L"x").DoubleValue(), 0.0);
    EXPECT_EQ(UserDefaultsValue(false).StringValue(), L"0");
}

TEST(UserDefaultsTest, ObserversHearSetsAndRemovalsOfTheirKey)
{
    UserDefaults defaults;
    std::vector<std::string> heard;
    const auto one = defaults.AddObserver("Module", [&](const std::string& key, const UserDefaultsValue& value) {
        heard.push_back(key + "=" + (value.IsNil() ? std::string("nil") : std::to_string(value.IntValue())));
    });
    const auto all = defaults.AddObserver("", [&](const std::string& key, const UserDefaultsValue&) {
        heard.push_back("any " + key);
        // The store is usable from a callback.
        defaults.ObjectForKey(key);
    });
    defaults.SetObject("Module", int32_t{2});
    defaults.SetObject("Other", int32_t{1});
    defaults.RemoveObject("Module");
    defaults.RemoveObject("Module"); // absent: no change, no call
    defaults.SetObject("Other", UserDefaultsValue());
    EXPECT_EQ(heard, (std::vector<std::string>{"Module=2", "any Module", "any Other", "Module=nil", "any Module",
                                               "any Other"}));
    EXPECT_TRUE(defaults.ObjectForKey("Other").IsNil());

    heard.clear();
    defaults.RemoveObserver(one);
    defaults.RemoveObserver(all);
    defaults.SetObject("Module", int32_t{3});
    EXPECT_TRUE(heard.empty());
}

TEST(UserDefaultsTest, ACallbackThatRemovesALaterObserverStopsItsCall)
{
    UserDefaults defaults;
    int laterCalls = 0;
    UserDefaults::ObserverId later = 0;
    defaults.AddObserver("Key", [&](const std::string&, const UserDefaultsValue&) { defaults.RemoveObserver(later); });
    later = defaults.AddObserver("Key", [&](const std::string&, const UserDefaultsValue&) { ++laterCalls; });
    defaults.SetObject("Key", int32_t{1});
    EXPECT_EQ(laterCalls, 0);
}
