#include "platform/UserDefaultsValue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace rdplatform {
namespace {

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

template <class Int>
Int Saturated(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= double(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (v >= double(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// The decimal integer at the start of the text (after white space and an optional sign),
// saturated to the range of Int; 0 without digits.
template <class Int>
Int LeadingInteger(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    // Accumulated as a negative number, whose range is the larger one.
    Int value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const Int digit = Int(text[i] - L'0');
        if (value < (std::numeric_limits<Int>::min() + digit) / 10) {
            saturated = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (saturated)
        return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    if (negative)
        return value;
    return value == std::numeric_limits<Int>::min() ? std::numeric_limits<Int>::max() : Int(-value);
}

double LeadingDouble(const std::wstring& text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    std::string narrow;
    if (i < text.size() && text[i] == L'+')
        ++i;
    for (; i < text.size() && text[i] < 0x80; ++i)
        narrow.push_back(static_cast<char>(text[i]));
    double value = 0;
    const auto result = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

std::wstring Trimmed(const std::wstring& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsSpace(text[first]))
        ++first;
    while (last > first && IsSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool EqualsIgnoringCase(const std::wstring& text, const wchar_t* word)
{
    size_t i = 0;
    for (; i < text.size() && word[i]; ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
        if (c != word[i])
            return false;
    }
    return i == text.size() && !word[i];
}

bool IsDecimalInteger(const std::wstring& text)
{
    size_t i = (!text.empty() && (text[0] == L'+' || text[0] == L'-')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < L'0' || text[i] > L'9')
            return false;
    return true;
}

bool TextBool(const std::wstring& text)
{
    const std::wstring word = Trimmed(text);
    if (EqualsIgnoringCase(word, L"yes") || EqualsIgnoringCase(word, L"true"))
        return true;
    if (!IsDecimalInteger(word))
        return false;
    // Any digit other than 0 makes the number non-zero, however long it is.
    return word.find_first_of(L"123456789") != std::wstring::npos;
}

std::wstring DoubleText(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::wstring(buffer, result.ptr);
}

} // namespace

bool UserDefaultsValue::IsNumber() const
{
    return std::holds_alternative<bool>(m_value) || std::holds_alternative<int32_t>(m_value) ||
           std::holds_alternative<int64_t>(m_value) || std::holds_alternative<double>(m_value);
}

int32_t UserDefaultsValue::IntValue() const
{
    if (auto* v = std::get_if<bool>(&m_value))
        return *v ? 1 : 0;
    if (auto* v = std::get_if<int32_t>(&m_value))
        return *v;
    if (auto* v = std::get_if<int64_t>(&m_value))
        return static_cast<int32_t>(*v);
    if (auto* v = std::get_if<double>(&m_value))
        return Saturated<int32_t>(*v);
    if (auto* v = String())
        return LeadingInteger<int32_t>(*v);
    return 0;
}

int64_t UserDefaultsValue::LongLongValue() const
{
    if (auto* v = std::get_if<bool>(&m_value))
        return *v ? 1 : 0;
    if (auto* v = std::get_if<int32_t>(&m_value))
        return *v;
    if (auto* v = std::get_if<int64_t>(&m_value))
        return *v;
    if (auto* v = std::get_if<double>(&m_value))
        return Saturated<int64_t>(*v);
    if (auto* v = String())
        return LeadingInteger<int64_t>(*v);
    return 0;
}

double UserDefaultsValue::DoubleValue() const
{
    if (auto* v = std::get_if<bool>(&m_value))
        return *v ? 1.0 : 0.0;
    if (auto* v = std::get_if<int32_t>(&m_value))
        return *v;
    if (auto* v = std::get_if<int64_t>(&m_value))
        return double(*v);
    if (auto* v = std::get_if<double>(&m_value))
        return *v;
    if (auto* v = String())
        return LeadingDouble(*v);
    return 0.0;
}

bool UserDefaultsValue::BoolValue() const
{
    if (auto* v = std::get_if<bool>(&m_value))
        return *v;
    if (auto* v = std::get_if<int32_t>(&m_value))
        return *v != 0;
    if (auto* v = std::get_if<int64_t>(&m_value))
        return *v != 0;
    if (auto* v = std::get_if<double>(&m_value))
        return *v != 0.0;
    if (auto* v = String())
        return TextBool(*v);
    return false;
}

std::wstring UserDefaultsValue::StringValue() const
{
    if (auto* v = String())
        return *v;
    if (auto* v = std::get_if<bool>(&m_value))
        return *v ? L"1" : L"0";
    if (auto* v = std::get_if<int32_t>(&m_value))
        return std::to_wstring(*v);
    if (auto* v = std::get_if<int64_t>(&m_value))
        return std::to_wstring(*v);
    if (auto* v = std::get_if<double>(&m_value))
        return DoubleText(*v);
    return {};
}

} // namespace rdplatform
