#include "core/VersionString.h"

#include "core/ModuleType.h"

#include <cwctype>
#include <optional>
#include <tuple>
#include <vector>

namespace rdhelper {
namespace {

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// A whole piece as an unsigned 32-bit decimal with an optional sign; '-' negates modulo 2^32.
// Anything else, an overflow included, is no number.
std::optional<uint32_t> ParsePiece(const std::wstring& piece)
{
    size_t i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == L'+' || piece[i] == L'-'))
        negative = piece[i++] == L'-';
    if (i == piece.size())
        return std::nullopt;
    uint64_t value = 0;
    for (; i < piece.size(); ++i) {
        if (!IsDigit(piece[i]))
            return std::nullopt;
        value = value * 10 + uint64_t(piece[i] - L'0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    const uint32_t magnitude = static_cast<uint32_t>(value);
    return negative ? uint32_t(0u - magnitude) : magnitude;
}

int32_t SecurityLevelOf(const std::wstring& text)
{
    if (text.find(L"/SecHigh") != std::wstring::npos)
        return VersionNumber::SecurityHigh;
    if (text.find(L"/SecCritical") != std::wstring::npos)
        return VersionNumber::SecurityCritical;
    if (text.find(L"/SecExtreme") != std::wstring::npos)
        return VersionNumber::SecurityExtreme;
    return VersionNumber::SecurityNone;
}

std::wstring StripNonDigitEnds(const std::wstring& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && !IsDigit(text[first]))
        ++first;
    while (last > first && !IsDigit(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::vector<std::wstring> SplitAtDots(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find(L'.', start);
        pieces.push_back(text.substr(start, dot - start));
        if (dot == std::wstring::npos)
            return pieces;
        start = dot + 1;
    }
}

} // namespace

std::wstring GetModuleCode(uint32_t moduleType)
{
    switch (moduleType) {
    case 0: return L"Unknown";
    case 2: case 21: case 25: return L"OV";
    case 3: return L"OVC";
    case 4: return L"H";
    case 5: case 22: return L"P";
    case 6: return L"NI";
    case 9: return L"R";
    case 10: case 20: return L"PQ";
    case 11: return L"PQC";
    case 12: return L"HC";
    case 13: return L"M";
    case 17: case 23: return L"CL";
    case 24: return L"C";
    default: return L"";
    }
}

std::wstring GetModuleCode()
{
    return GetModuleCode(GetModuleType());
}

std::wstring GetVersionString()
{
    return std::wstring(kBuildVersionNumber) + L" " + GetModuleCode();
}

VersionNumber::VersionNumber(const std::wstring& versionText) : text(versionText)
{
    const size_t slash = text.find(L'/');
    if (slash != std::wstring::npos) {
        securityLevel = SecurityLevelOf(text);
        text.erase(slash);
        while (!text.empty() && std::iswspace(static_cast<wint_t>(text.back())))
            text.pop_back();
    }

    const std::vector<std::wstring> pieces = SplitAtDots(StripNonDigitEnds(text));
    uint32_t* fields[] = {&majorNumber, &minorNumber, &buildNumber};
    for (size_t i = 0; i < 3 && i < pieces.size(); ++i)
        if (auto value = ParsePiece(pieces[i]))
            *fields[i] = *value;
}

bool VersionNumber::operator<(const VersionNumber& other) const
{
    return std::tie(majorNumber, minorNumber, buildNumber) <
           std::tie(other.majorNumber, other.minorNumber, other.buildNumber);
}

} // namespace rdhelper
