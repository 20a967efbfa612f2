// The partner-ID field's edit rule: digits only, grouped while typed, at most ten digits, and a
// backspace right after a blank that takes the digit before it.
#include "ui/kit/IDFormatter.h"

#include <gtest/gtest.h>

#include <string>

namespace rdgui {
namespace {

// The field after typing `typed` one character at a time into an empty field.
std::wstring Typed(const std::wstring& typed)
{
    const RDIDFormatter formatter;
    std::wstring shown;
    for (wchar_t c : typed)
        shown = formatter.editedText(shown + c, shown).text;
    return shown;
}

// The field showing `shown` after one backspace at its end.
std::wstring Backspace(const std::wstring& shown)
{
    return RDIDFormatter().editedText(shown.substr(0, shown.size() - 1), shown).text;
}

TEST(IDFormatterTest, GroupsTheDigitsAsTheyAreTyped)
{
    EXPECT_EQ(Typed(L"12"), L"12");
    EXPECT_EQ(Typed(L"123"), L"123 ") << "the blank comes with the third digit";
    EXPECT_EQ(Typed(L"123456"), L"123 456 ");
    EXPECT_EQ(Typed(L"123456789"), L"123 456 789");
    EXPECT_EQ(Typed(L"1234567890"), L"1 234 567 890") << "ten digits: grouped from the right";
    EXPECT_EQ(Typed(L"12345678901"), L"1 234 567 890") << "an eleventh is cut away";
    EXPECT_EQ(Typed(L"a"), L"");
    EXPECT_EQ(Typed(L"1x2-3"), L"123 ");
}

TEST(IDFormatterTest, PastedTextKeepsOnlyDigits)
{
    const RDIDFormatter formatter;
    EXPECT_EQ(formatter.editedText(L"12-3 4.5a6b78 9", L""), (IDFormatter::Edit{L"123 456 789", 11}));
    EXPECT_EQ(formatter.editedText(L"ID: 4 294 967 295 (office)", L"").text, L"4 294 967 295");
    EXPECT_EQ(formatter.editedText(L"99999999999999999999", L"").text, L"9 999 999 999");
    EXPECT_EQ(formatter.editedText(L"\u0661\u0662\u0663", L"").text, L"") << "other scripts' digits are not ours";
}

TEST(IDFormatterTest, BackspaceAfterABlankTakesTheDigitBeforeIt)
{
    EXPECT_EQ(Backspace(L"123 "), L"12");
    EXPECT_EQ(Backspace(L"123 45"), L"123 4") << "the blank stays: it was not deleted";
    EXPECT_EQ(Backspace(L"123 456 "), L"123 45");
    EXPECT_EQ(Backspace(L"1 234 567 890"), L"123 456 789") << "back to nine: grouped from the left";
    EXPECT_EQ(Backspace(L"1"), L"");
}

TEST(IDFormatterTest, AnEditInTheMiddleIsRegroupedAndTheCursorGoesToTheEnd)
{
    const RDIDFormatter formatter;
    // The blank between the groups deleted: it comes back.
    EXPECT_EQ(formatter.editedText(L"123456 789", L"123 456 789"), (IDFormatter::Edit{L"123 456 789", 11}));
    // A digit cut from the middle.
    EXPECT_EQ(formatter.editedText(L"123 56 789", L"123 456 789"), (IDFormatter::Edit{L"123 567 89", 10}));
    // Clearing the whole field is taken as it is.
    EXPECT_EQ(formatter.editedText(L"", L"123 456 789"), (IDFormatter::Edit{}));
}

} // namespace
} // namespace rdgui
