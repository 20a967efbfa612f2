// The ID field's edit rule on any text and any edit: a field that shows what the rule gave it,
// edited at any cursor position by typing, pasting or deleting. What the field shows afterwards
// holds at most ten digits in groups of three, nothing but digits and single blanks, no more than
// the longest text, the cursor at its end, and it reads the same when formatted again.
#include "IDFieldEditRun.h"
#include "ui/kit/IDFormatter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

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
    const rdgui::RDIDFormatter formatter;
    return rdfuzz::RunIDFieldEdit(formatter, L"0123456789 -.a\u00a0\u0663", data, size, true,
                                  [&](const rdgui::IDFormatter::Edit& edit) { Check(formatter, edit); });
}
