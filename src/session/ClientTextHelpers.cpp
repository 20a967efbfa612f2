#include "session/ClientTextHelpers.h"

#include "core/PlatformWrappers.h"
#include "core/RandomInRange.h"
#include "session/NativeLocale.h"

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cwctype>
#include <cstdio>

namespace rdclientbase {

namespace {

constexpr wchar_t kNoBreakSpace = L'\u00A0';
constexpr wchar_t kLeftToRightEmbedding = L'\u202A';
constexpr wchar_t kPopDirectionalFormatting = L'\u202C';
constexpr wchar_t kDirectionControls[] = {L'\u202A', L'\u202B', L'\u202C', L'\u202D', L'\u202E', L'\u206E', L'\u206F'};

constexpr uint32_t kOneHourMilliseconds = 3600000;

// Alphabet ranges of the password kinds, inclusive.
constexpr uint32_t kFirstDigit = 0, kFirstNonZeroDigit = 1, kLastDigit = 9;
constexpr uint32_t kFirstLowerCase = 10, kLastLowerCase = 33;
constexpr uint32_t kLastCharacter = 79;

wchar_t RandomCharacter(uint32_t first, uint32_t last)
{
    return kPasswordAlphabet[rdhelper::RandomInRange(first, last)];
}

// Digits 1-9 and lower-case letters in random order, by a random bit per step.
std::wstring MixedDigitsAndLetters(uint32_t digits, uint32_t letters)
{
    std::wstring password;
    while (digits > 0 || letters > 0) {
        if (rdhelper::RandomInRange(0, 1) == 1) {
            if (digits > 0) {
                password += RandomCharacter(kFirstNonZeroDigit, kLastDigit);
                --digits;
            }
        } else if (letters > 0) {
            password += RandomCharacter(kFirstLowerCase, kLastLowerCase);
            --letters;
        }
    }
    return password;
}

std::wstring TwoDigits(uint32_t value)
{
    wchar_t text[8];
    std::swprintf(text, 8, L"%02u", value);
    return text;
}

} // namespace

std::wstring FormatByteSize(int64_t bytes)
{
    if (bytes >= 10000000)
        return std::to_wstring(bytes / 1000000) + L" MB";
    if (bytes >= 10000)
        return std::to_wstring(bytes / 1000) + L" kB";
    return std::to_wstring(bytes) + L" Bytes";
}

std::wstring FormatElapsedTime(uint64_t startMilliseconds)
{
    const uint32_t elapsed = uint32_t(rdhelper::GetMonotonicMilliseconds()) - uint32_t(startMilliseconds);
    const uint32_t seconds = elapsed / 1000;
    if (elapsed >= kOneHourMilliseconds)
        return std::to_wstring(seconds / 3600) + L":" + TwoDigits(seconds / 60 % 60) + L":" + TwoDigits(seconds % 60);
    return std::to_wstring(seconds / 60) + L":" + TwoDigits(seconds % 60);
}

std::wstring TextInLastDelimiters(const std::wstring& text, wchar_t opening, wchar_t closing)
{
    std::wstring result = text;
    const auto close = text.rfind(closing);
    if (close != std::wstring::npos) {
        const auto open = text.rfind(opening, close);
        if (open != std::wstring::npos && open < close)
            result = text.substr(open + 1, close - open - 1);
    }
    boost::algorithm::trim(result);
    return result;
}

std::wstring NormalizeIdText(const std::wstring& text)
{
    std::wstring id = TextInLastDelimiters(text, L'(', L')');
    RemoveCharacter(id, L' ');
    RemoveCharacter(id, L'\t');
    RemoveCharacter(id, kNoBreakSpace);
    return id;
}

int64_t ParseIdFromText(const std::wstring& text)
{
    std::wstring id = NormalizeIdText(text);
    RemoveCharacter(id, L' ');
    if (id.empty() || id.size() > 10)
        return -1;
    int64_t value = 0;
    for (wchar_t c : id) {
        if (c < L'0' || c > L'9')
            return -1;
        value = value * 10 + (c - L'0');
    }
    return value <= int64_t(UINT32_MAX) ? value : -1;
}

void RemoveCharacter(std::wstring& text, wchar_t character)
{
    text.erase(std::remove(text.begin(), text.end(), character), text.end());
}

std::wstring GroupDigits(const std::wstring& text)
{
    std::wstring grouped;
    grouped.reserve(text.size() + text.size() / 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t fromEnd = text.size() - i;
        if (i > 0 && fromEnd % 3 == 0)
            grouped += L' ';
        grouped += text[i];
    }
    return grouped;
}

std::wstring GroupDigitsIf(const std::wstring& text, bool group)
{
    return group ? GroupDigits(text) : text;
}

std::wstring EmbedLeftToRight(const std::wstring& text)
{
    if (!IsRightToLeftLanguage())
        return text;
    return kLeftToRightEmbedding + text + kPopDirectionalFormatting;
}

std::wstring RemoveDirectionMarks(const std::wstring& text)
{
    std::wstring cleaned = text;
    std::replace(cleaned.begin(), cleaned.end(), kNoBreakSpace, L' ');
    for (wchar_t mark : kDirectionControls)
        RemoveCharacter(cleaned, mark);
    return cleaned;
}

void NormalizePartnerId(std::wstring& partnerId)
{
    partnerId = RemoveDirectionMarks(partnerId);
    partnerId.erase(std::remove_if(partnerId.begin(), partnerId.end(), [](wchar_t c) { return std::iswspace(wint_t(c)); }),
                    partnerId.end());
}

void ReplaceAll(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement)
{
    if (pattern.empty())
        return;
    for (size_t at = text.find(pattern); at != std::wstring::npos; at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
}

bool IsMeetingId(const std::wstring& text)
{
    if (text.size() < 9 || (text[0] != L'm' && text[0] != L'M'))
        return false;
    uint32_t digits = 0, dashes = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] >= L'0' && text[i] <= L'9')
            ++digits;
        else if (text[i] == L'-')
            ++dashes;
        else
            return false;
    }
    return digits >= 8 && digits <= 10 && dashes <= 3;
}

bool MakeFileNameSafe(const std::wstring& source, std::wstring& target)
{
    target = source;
    bool replaced = false;
    for (wchar_t& c : target) {
        if (kForbiddenFileNameCharacters.find(c) != std::wstring::npos) {
            c = L'_';
            replaced = true;
        }
    }
    return replaced;
}

std::wstring GetUserNamePart(const std::wstring& account)
{
    if (const auto backslash = account.find(L'\\'); backslash != std::wstring::npos)
        return account.substr(backslash + 1);
    if (const auto at = account.find(L'@'); at != std::wstring::npos)
        return account.substr(0, at);
    return account;
}

std::wstring GetDomainPart(const std::wstring& account)
{
    if (const auto backslash = account.find(L'\\'); backslash != std::wstring::npos)
        return account.substr(0, backslash);
    if (const auto at = account.find(L'@'); at != std::wstring::npos)
        return account.substr(at + 1);
    return {};
}

std::wstring GenerateRandomPassword(int32_t strength)
{
    switch (strength) {
    case 1:
        return MixedDigitsAndLetters(3, 3);
    case 4:
        return MixedDigitsAndLetters(4, 4);
    case 2: {
        std::wstring password;
        for (int i = 0; i < 10; ++i)
            password += RandomCharacter(kFirstNonZeroDigit, kLastCharacter);
        return password;
    }
    default: {
        std::wstring password(1, RandomCharacter(kFirstNonZeroDigit, kLastDigit));
        for (int i = 0; i < 3; ++i)
            password += RandomCharacter(kFirstDigit, kLastDigit);
        return password;
    }
    }
}

} // namespace rdclientbase
