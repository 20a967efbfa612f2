#include "session/SystemUILanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets the four locale variables for one case (null unsets) and restores them afterwards.
class LocaleEnvironment {
public:
    LocaleEnvironment(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
    {
        const char* values[] = {language, lcAll, lcMessages, lang};
        for (size_t i = 0; i < std::size(kNames); ++i) {
            const char* old = std::getenv(kNames[i]);
            m_saved[i] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(kNames[i], values[i]);
        }
    }
    ~LocaleEnvironment()
    {
        for (size_t i = 0; i < std::size(kNames); ++i)
            Set(kNames[i], m_saved[i] ? m_saved[i]->c_str() : nullptr);
    }

private:
    static void Set(const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); }

    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> m_saved[4];
};

std::wstring LanguageFor(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
{
    LocaleEnvironment environment(language, lcAll, lcMessages, lang);
    return rdclientbase::GetSystemUILanguage();
}

TEST(SystemUILanguageTest, FirstPreferredLanguageInLowerCase)
{
    EXPECT_EQ(LanguageFor(nullptr, nullptr, nullptr, nullptr), L"en");
    EXPECT_EQ(LanguageFor(nullptr, nullptr, nullptr, "de_DE.UTF-8"), L"de-de");
    EXPECT_EQ(LanguageFor(nullptr, nullptr, nullptr, "fr"), L"fr");
    EXPECT_EQ(LanguageFor(nullptr, nullptr, nullptr, "de_DE@euro"), L"de-de");
    EXPECT_EQ(LanguageFor(nullptr, nullptr, nullptr, "sr_RS.UTF-8@latin"), L"sr-rs");
    EXPECT_EQ(LanguageFor(nullptr, nullptr, "pt_BR.UTF-8", "de_DE.UTF-8"), L"pt-br");
    EXPECT_EQ(LanguageFor(nullptr, "ja_JP.UTF-8", "pt_BR.UTF-8", "de_DE.UTF-8"), L"ja-jp");
    EXPECT_EQ(LanguageFor("nb_NO:de_DE:en", "ja_JP.UTF-8", nullptr, "de_DE.UTF-8"), L"nb-no");
    EXPECT_EQ(LanguageFor(":sv:en", nullptr, nullptr, "de_DE.UTF-8"), L"sv");
    // Empty variables count as unset.
    EXPECT_EQ(LanguageFor("", "", "", "it_IT.UTF-8"), L"it-it");
    EXPECT_EQ(LanguageFor(":", nullptr, nullptr, "it_IT"), L"it-it");
    // "C" and "POSIX" name no language; the variable that decides still decides.
    EXPECT_EQ(LanguageFor(nullptr, "C", nullptr, "de_DE.UTF-8"), L"en");
    EXPECT_EQ(LanguageFor(nullptr, nullptr, nullptr, "C.UTF-8"), L"en");
    EXPECT_EQ(LanguageFor(nullptr, nullptr, nullptr, "POSIX"), L"en");
}

} // namespace
