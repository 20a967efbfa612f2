// A comparison of wide strings by the collation of the user's native locale, as a sort predicate:
// the participant lists sort names with it. Built once, it only reads, so threads may share it.
#pragma once

#include <cstdint>
#include <locale>
#include <string>

class StringCompare {
public:
    enum Mode : int32_t {
        Less = 1,        // the first sorts before the second
        Greater = 2,     // the first sorts after the second
        LessOrEqual = 4, // before it or equal to it
    };

    // By the native locale; any other mode answers false for every pair.
    explicit StringCompare(int32_t mode);
    // By the collation of the given locale.
    StringCompare(int32_t mode, const std::locale& locale);
    // Takes the collator anew from the copied locale, so the copy never points into another's.
    StringCompare(const StringCompare& other);
    StringCompare& operator=(const StringCompare& other);

    bool operator()(const std::wstring& a, const std::wstring& b) const;
    // The collation's key of the text: keys compare as plain strings in the order the texts
    // collate, so a sort takes each text's key once rather than collating at every comparison.
    std::wstring SortKey(const std::wstring& text) const;

    // For tests: lets the next construction write the locale line again.
    static void ResetLocaleLineForTesting();

private:
    std::locale m_locale;
    int32_t m_mode;
    const std::collate<wchar_t>* m_collator;
};
