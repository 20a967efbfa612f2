// The ID field's edit rule on any text and any edit: a field that shows what the rule gave it,
// edited at any cursor position by typing, pasting or deleting. What the field shows afterwards
// holds at most ten digits in groups of three, nothing but digits and single blanks, no more than
// the longest text, the cursor at its end, and it reads the same when formatted again.
#include "ui/kit/IDFormatter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Bytes as the characters a person may type or paste: mostly digits and separators.
std::wstring Characters(const uint8_t* data, size_t size)
{
    static const wchar_t kCommon[] = L"0123456789 -.a\u00a0\u0663";
    std::wstring text;
    for (size_t i = 0; i < size; ++i)
        text += data[i] < 0xc0 ? kCommon[data[i] % (std::size(kCommon) - 1)] : wchar_t(0x20 + data[i]);
    return text;
}

void Check(const rdgui::RDIDFormatter& formatter, const rdgui::IDFormatter::Edit& edit)
{
    size_t digits = 0;
    for (size_t i = 0; i < edit.text.size(); ++i) {
        const wchar_t c = edit.text[i];
        if (c >= L'0' && c <= L'9')
            ++digits;
        else if (c != L' ' || i == 0 || edit.text[i - 1] == L' ')
            std::abort();
    }
    if (digits > rdgui::RDIDFormatter::kMaximumDigits || edit.text.size() > formatter.maximumIDLength() ||
        edit.cursor != edit.text.size() || formatter.validateID(edit.text) != edit.text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 4096)
        return 0;
    const rdgui::RDIDFormatter formatter;
    const size_t split = 3 + data[0] % (size - 2);
    // What the field shows now: what the rule gave for some earlier text.
    const rdgui::IDFormatter::Edit shown = formatter.editedText(Characters(data + 3, split - 3), L"");
    if (!shown.text.empty())
        Check(formatter, shown);
    const std::wstring inserted = Characters(data + split, size - split);
    const size_t cursor = shown.text.empty() ? 0 : data[1] % (shown.text.size() + 1);
    std::wstring proposed = shown.text;
    switch (data[2] % 3) {
    case 0: proposed.insert(cursor, inserted); break; // typed or pasted at the cursor
    case 1:                                           // backspace
        if (cursor > 0)
            proposed.erase(cursor - 1, 1);
        break;
    default: proposed.erase(cursor, inserted.size()); break; // a selection cut
    }
    const rdgui::IDFormatter::Edit edit = formatter.editedText(proposed, shown.text);
    if (proposed.empty() ? !edit.text.empty() : false)
        std::abort();
    Check(formatter, edit);
    return 0;
}
