// The session-code field's edit rule on any text and any edit: afterwards the field holds "s" and
// at most ten digits, single '-' separators only between digits, no more than the longest text,
// the cursor at its end; it reads the same when formatted again, and a code of eight digits or
// more reads back as the session whose text form it is.
#include "IDFieldEditRun.h"
#include "core/GenericSessionIdentifier.h"
#include "gui/support/InstantSupportIdFormatter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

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
    const rdgui::InstantSupportIdFormatter formatter;
    return rdfuzz::RunIDFieldEdit(formatter, L"0123456789 -sS.a\u00a0\u0663", data, size, false,
                                  [&](const rdgui::IDFormatter::Edit& edit) { Check(formatter, edit); });
}
