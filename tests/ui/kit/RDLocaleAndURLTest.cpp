// The country texts of the user's locale, the translation of keys beside plain text, and opening
// a text as a URL: web and mail links only.
#include "ui/kit/OpenAsURL.h"
#include "ui/kit/RDFoundation.h"
#include "ui/kit/RDLocale.h"

#include "core/TextConversion.h"
#include "support/FakeURLOpener.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>

namespace rdlocaletest {
namespace {

namespace locale = rdgui::RDLocale;

TEST(RDLocaleTest, CountriesOfTheTableAndTheRest)
{
    struct Case {
        const wchar_t* iso;
        const wchar_t* key;
        const wchar_t* code;
    };
    const Case cases[] = {
        {L"FR", L"IDS_COUNTRY_NAME_FRANCE_CODE33", L"33"},
        {L"fr", L"IDS_COUNTRY_NAME_FRANCE_CODE33", L"33"},
        {L"GB", L"IDS_COUNTRY_NAME_UK_CODE44", L"44"},
        {L"IE", L"IDS_COUNTRY_NAME_IRELAND_CODE353", L"353"},
        {L"US", L"IDS_COUNTRY_NAME_US_CODE1", L"1"},
        {L"JP", L"IDS_COUNTRY_NAME_OTHER_CODE_OTHER", L""},
        {L"", L"IDS_COUNTRY_NAME_OTHER_CODE_OTHER", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locale::CountryNameKeyOf(c.iso), c.key);
        EXPECT_EQ(locale::CountryCodeOf(c.iso), c.code);
    }
    EXPECT_EQ(rdgui::TLN(locale::CountryNameKeyOf(L"FR")), L"France");
}

TEST(RDLocaleTest, KeysAreTranslatedAndPlainTextIsKept)
{
    EXPECT_EQ(rdgui::TLN(L"IDS_OK"), L"OK");
    EXPECT_EQ(rdgui::TLN(L"Already plain"), L"Already plain");
    EXPECT_EQ(rdgui::TLN(L""), L"");
}

TEST(OpenAsURLTest, OnlyWebAndMailLinksAreOpened)
{
    rdtest::FakeURLOpener opener;
    for (const wchar_t* refused : {L"file:///etc/passwd", L"rondelmark://connect", L"javascript:alert(1)",
                                   L"/usr/bin/xterm", L"ftp://example.com/", L"http:", L""})
        EXPECT_FALSE(rdgui::openAsURL(refused)) << rdhelper::WStringToUtf8(refused);
    EXPECT_TRUE(rdgui::openAsURL(L"https://example.com/help?a=1"));
    EXPECT_TRUE(rdgui::openAsURL(L"mailto:support@example.com"));
    opener.WaitForExits(2);
    // Each as one argument, in whichever order the two openers ran.
    const std::string arguments = opener.Arguments();
    EXPECT_NE(arguments.find(std::string("https://example.com/help?a=1") + '\0'), std::string::npos);
    EXPECT_NE(arguments.find(std::string("mailto:support@example.com") + '\0'), std::string::npos);
    EXPECT_EQ(arguments.size(), std::string("https://example.com/help?a=1").size() + std::string("mailto:support@example.com").size() + 2);
}

} // namespace
} // namespace rdlocaletest
