// The rule of the text fields in which the user types an ID: only digits are kept, grouped by a
// separator while the user types ("123 456 789"), cut to the longest ID, and a backspace right
// after a separator takes the digit before it too. Subclasses give the separator, its two
// positions, the longest text and a fixed prefix; ui/qt/kit/IDFieldFormatter applies the rule to a
// QLineEdit on each edit (a validator cannot change what it is given the way the backspace needs).
#pragma once

#include <cstddef>
#include <string>

namespace rdgui {

class IDFormatter {
public:
    virtual ~IDFormatter() = default;

    virtual std::wstring separator() const = 0;
    // Indexes into the formatted text, separators included.
    virtual std::size_t firstSeparatorIndex() const = 0;
    virtual std::size_t secondSeparatorIndex() const = 0;
    virtual std::size_t maximumIDLength() const = 0;
    virtual std::wstring baseIDString() const = 0;
    // Whether the character belongs to an ID; the rest is dropped.
    virtual bool isIDCharacter(wchar_t character) const = 0;

    // The formatted text of what the user typed or pasted.
    virtual std::wstring validateID(const std::wstring& text) const;

    struct Edit {
        std::wstring text;
        std::size_t cursor = 0;
        bool operator==(const Edit&) const = default;
    };
    // What the field shows after an edit turned `original` into `proposed`: the text and the
    // cursor, at its end. An empty text is taken as it is.
    Edit editedText(const std::wstring& proposed, const std::wstring& original) const;

    // Whether the text holds only ID characters and separators, as a typed ID does.
    bool formsID(const std::wstring& text) const;

protected:
    std::wstring groupedFromTheLeft(const std::wstring& ids) const;
};

// Partner IDs: digits in groups of three. The IDs are unsigned 32-bit numbers of up to ten digits;
// nine and fewer are grouped from the left as they are typed ("123 456 7"), a tenth regroups them
// from the right as the program shows every ID ("1 234 567 890").
class RDIDFormatter : public IDFormatter {
public:
    static constexpr std::size_t kMaximumDigits = 10;

    std::wstring separator() const override { return L" "; }
    std::size_t firstSeparatorIndex() const override { return 3; }
    std::size_t secondSeparatorIndex() const override { return 7; }
    std::size_t maximumIDLength() const override { return kMaximumDigits + 3; }
    std::wstring baseIDString() const override { return L""; }
    bool isIDCharacter(wchar_t character) const override { return character >= L'0' && character <= L'9'; }

    std::wstring validateID(const std::wstring& text) const override;
};

} // namespace rdgui
