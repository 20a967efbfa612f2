#include "session/StringCompare.h"

#include "session/NativeLocale.h"
#include "support/CaseBlindLocale.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace stringcomparetest {
namespace {

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace
} // namespace stringcomparetest

using namespace stringcomparetest;

TEST(StringCompare, FollowsTheLocalesCollationNotTheCharacterCodes)
{
    EXPECT_TRUE(StringCompare(StringCompare::Less, rdtest::CaseBlindLocale())(L"apple", L"Banana"));
    EXPECT_FALSE(StringCompare(StringCompare::Less, std::locale::classic())(L"apple", L"Banana"));
    EXPECT_TRUE(StringCompare(StringCompare::Greater, rdtest::CaseBlindLocale())(L"Banana", L"apple"));
}

TEST(StringCompare, AnswersByItsMode)
{
    struct Case {
        int32_t mode;
        bool before, equal, after;
    };
    for (const Case& c : {Case{1, true, false, false}, Case{2, false, false, true}, Case{4, true, true, false},
                          Case{3, false, false, false}, Case{0, false, false, false}, Case{-1, false, false, false}}) {
        const StringCompare compare(c.mode, rdtest::CaseBlindLocale());
        EXPECT_EQ(compare(L"anna", L"Bert"), c.before) << c.mode;
        EXPECT_EQ(compare(L"Anna", L"anna"), c.equal) << c.mode;
        EXPECT_EQ(compare(L"bert", L"Anna"), c.after) << c.mode;
    }
}

TEST(StringCompare, ACopyOutlivesItsOriginal)
{
    auto original = std::make_unique<StringCompare>(StringCompare::Less, rdtest::CaseBlindLocale());
    StringCompare copy(*original);
    StringCompare assigned(StringCompare::Greater, std::locale::classic());
    assigned = *original;
    original.reset();
    EXPECT_TRUE(copy(L"apple", L"Banana"));
    EXPECT_TRUE(assigned(L"apple", L"Banana"));
}

TEST(StringCompare, WritesItsLocaleLineOnlyAtTheFirstConstruction)
{
    rdtest::LogCapture log(0);
    StringCompare::ResetLocaleLineForTesting();
    for (int i = 0; i < 3; ++i)
        StringCompare compare(StringCompare::Less, std::locale::classic());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "StringCompare locale: C"), 1);
}

TEST(StringCompare, ALocaleLineSuppressedByTheLevelIsNeverWritten)
{
    rdtest::LogCapture log(200);
    StringCompare::ResetLocaleLineForTesting();
    StringCompare first(StringCompare::Less, std::locale::classic());
    rdhelper::CLogging::Instance().SetLogLevel(0);
    StringCompare second(StringCompare::Less, std::locale::classic());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "StringCompare locale"), 0);
}

TEST(StringCompare, AnUnknownNativeLocaleFallsBackToTheClassicOne)
{
    rdtest::LogCapture log(0);
    ScopedEnvironment locale("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_EQ(getNativeLocale(), std::locale::classic());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "getNativeLocale: No native locale found, falling back to classic locale."), 1);
    EXPECT_TRUE(StringCompare(StringCompare::Less)(L"Banana", L"apple"));
}
