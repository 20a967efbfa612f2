// The support session code of the instant-support case as the interface shows it: its digits,
// without white space around them. Anything else gives an empty text, which no view takes for
// a valid code.
#pragma once

#include <string>

namespace rdgui {

class InstantSupportIdFormatter {
public:
    std::wstring validateID(const std::wstring& text) const;
};

} // namespace rdgui
