// The field in which a support-session code is typed: "s", then digits grouped as the code's text
// form shows them. Eight digits and fewer are grouped from the left as they are typed
// ("s12-345-6"); a ninth or tenth widens the first group ("s123-456-789"), as the text form does
// for numbers of 100 000 000 and more, so a longer code is never cut into another session's.
#pragma once

#include "ui/kit/IDFormatter.h"

#include <string>

namespace rdgui {

class InstantSupportIdFormatter : public IDFormatter {
public:
    // A session number is a positive 32-bit number: ten digits at most.
    static constexpr std::size_t kMaximumDigits = 10;

    std::wstring separator() const override { return L"-"; }
    std::size_t firstSeparatorIndex() const override { return 3; }
    std::size_t secondSeparatorIndex() const override { return 7; }
    std::size_t maximumIDLength() const override { return 1 + kMaximumDigits + 2; }
    std::wstring baseIDString() const override { return L"s"; }
    bool isIDCharacter(wchar_t character) const override { return character >= L'0' && character <= L'9'; }

    std::wstring validateID(const std::wstring& text) const override;

    // The digits of a configured code, without white space around them; anything else gives an
    // empty text, which no view takes for a valid code.
    static std::wstring CodeDigits(const std::wstring& text);
};

} // namespace rdgui
