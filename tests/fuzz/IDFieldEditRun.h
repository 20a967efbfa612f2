// One edit of an ID field, as both ID fields' fuzz targets drive it: the field shows what the
// formatter's rule gave some earlier text, and a person types or pastes at a cursor position,
// backspaces there or cuts a selection. `check` sees what the field shows before and after.
#pragma once

#include "ui/kit/IDFormatter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace rdfuzz {

// Bytes as the characters a person may type or paste: mostly those of `common`.
inline std::wstring IDFieldCharacters(std::wstring_view common, const uint8_t* data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i < size; ++i)
        text += data[i] < 0xc0 ? common[data[i] % common.size()] : wchar_t(0x20 + data[i]);
    return text;
}

// `checksEmpty`: whether an empty field is one `check` judges too.
template <typename Formatter, typename Check>
int RunIDFieldEdit(const Formatter& formatter, std::wstring_view common, const uint8_t* data, size_t size,
                   bool checksEmpty, Check check)
{
    if (size < 3 || size > 4096)
        return 0;
    const size_t split = 3 + data[0] % (size - 2);
    // What the field shows now: what the rule gave for some earlier text.
    const rdgui::IDFormatter::Edit shown = formatter.editedText(IDFieldCharacters(common, data + 3, split - 3), L"");
    if (!shown.text.empty())
        check(shown);
    const std::wstring inserted = IDFieldCharacters(common, data + split, size - split);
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
    if (proposed.empty() && !edit.text.empty())
        std::abort();
    if (!edit.text.empty() || checksEmpty)
        check(edit);
    return 0;
}

} // namespace rdfuzz
