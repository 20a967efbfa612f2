// A locale whose collation ignores case, as a real language's does for plain letters: tests of
// ordering by the collator need one that differs from the classic byte order.
#pragma once

#include <cwctype>
#include <locale>

namespace rdtest {

class CaseBlindCollate : public std::collate<wchar_t> {
protected:
    int do_compare(const wchar_t* a, const wchar_t* aEnd, const wchar_t* b, const wchar_t* bEnd) const override
    {
        for (; a != aEnd && b != bEnd; ++a, ++b) {
            const wint_t x = std::towlower(wint_t(*a)), y = std::towlower(wint_t(*b));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a != aEnd ? 1 : (b != bEnd ? -1 : 0);
    }
};

inline std::locale CaseBlindLocale()
{
    return std::locale(std::locale::classic(), new CaseBlindCollate);
}

} // namespace rdtest
