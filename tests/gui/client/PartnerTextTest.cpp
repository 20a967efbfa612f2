#include "gui/client/PartnerText.h"

#include <gtest/gtest.h>

#include <string>

namespace partnertexttest {
namespace {

using rdgui::PartnerText;

// What the partner sends is shown without what could break, turn or hide a line's characters, and
// cut after the characters kept.
TEST(PartnerTextTest, LeavesOutLineBreaksControlsDirectionAndZeroWidthCharactersAndCutsTheRest)
{
    struct Case {
        const wchar_t* given;
        std::size_t maxLength;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"Alice", 50, L"Alice"},
        {L"Al\nice\r\t", 50, L"Alice"},
        {L"\x1b[2JAlice\x7f\x85", 50, L"[2JAlice"},
        {L"Alice\u2028\u2029", 50, L"Alice"},
        {L"\u202eecilA\u202c \u2067x\u2069\u200f", 50, L"ecilA x"},
        {L"Al\u200bi\u200dce\u2060\ufeff\u061c\u180e\u206f", 50, L"Alice"},
        {L"Bob\u202e (123 456 789)", 50, L"Bob (123 456 789)"},
        {L"\n\nAlice", 3, L"Ali"},
        {L"Zoë 李", 50, L"Zoë 李"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PartnerText(c.given, c.maxLength), c.shown) << testing::PrintToString(std::wstring(c.given));
    EXPECT_EQ(PartnerText("Al\nice\x85", 7, 50), L"Alice");
}

} // namespace
} // namespace partnertexttest
