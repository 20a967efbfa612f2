// The session-code field's edit rule on any text and any edit: afterwards the field holds "s" and
// at most ten digits, single '-' separators only between digits, no more than the longest text,
// the cursor at its end; it reads the same when formatted again, and a code of eight digits or
// more reads back as the session whose text form it is.
#include "core/GenericSessionIdentifier.h"
#include "gui/support/InstantSupportIdFormatter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::wstring Characters(const uint8_t* data, size_t size)
{
    static const wchar_t kCommon[] = L"0123456789 -sS.a\u00a0\u0663";
    std::wstring text;
    for (size_t i = 0; i < size; ++i)
        text += data[i] < 0xc0 ? kCommon[data[i] % (std::size(kCommon) - 1)] : wchar_t(0x20 + data[i]);
    return text;
}

void Check(const rdgui::InstantSupportIdFormatter& formatter, const rdgui::IDFormatter::Edit& edit)
{
    if (edit.text.empty() || edit.text[0] != L's')
        std::abort();
    std::wstring digits;
    for (size_t i = 1; i < edit.text.size(); ++i) {
        const wchar_t c = edit.text[i];
        if (c >= L'0' && c <= L'9')
            digits += c;
        else if (c != L'-' || edit.text[i - 1] == L'-' || edit.text[i - 1] == L's')
            std::abort();
    }
    if (digits.size() > rdgui::InstantSupportIdFormatter::kMaximumDigits ||
        edit.text.size() > formatter.maximumIDLength() || edit.cursor != edit.text.size() ||
        formatter.validateID(edit.text) != edit.text)
        std::abort();
    if (digits.size() < 8 || (digits.size() > 8 && digits[0] == L'0'))
        return;
    const long long number = std::stoll(digits);
    if (number > INT32_MAX)
        return;
    const rdhelper::SupportSessionIdentifier read(edit.text);
    if (read.GetNumber() != number || read.ToString() != edit.text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 4096)
        return 0;
    const rdgui::InstantSupportIdFormatter formatter;
    const size_t split = 3 + data[0] % (size - 2);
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
    if (proposed.empty()) {
        if (!edit.text.empty())
            std::abort();
        return 0;
    }
    Check(formatter, edit);
    return 0;
}
