#include "core/MACaddress.h"

#include "core/CException.h"
#include "core/TextHelpers.h"

#include <cwctype>
#include <vector>

namespace {

constexpr size_t kSeparatedLength = 17;
constexpr size_t kBareLength = 12;

[[noreturn]] void ParseError()
{
    throw rdhelper::CException("MACaddress: parse error");
}

// A hexadecimal number read from the start of the token after leading white space; reading stops
// at the first character that is no hexadecimal digit.
uint8_t TokenToByte(const std::wstring& token)
{
    size_t i = 0;
    while (i < token.size() && std::iswspace(static_cast<wint_t>(token[i])))
        ++i;
    uint32_t value = 0;
    size_t digits = 0;
    for (; i < token.size(); ++i, ++digits) {
        const int digit = rdhelper::HexDigitValue(token[i]);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uint32_t>(digit);
        if (value > 0xFF)
            ParseError();
    }
    if (digits == 0)
        ParseError();
    return static_cast<uint8_t>(value);
}

// Split at ':' and '-', a run of separators counting as one; a separator at either end leaves an
// empty token there.
std::vector<std::wstring> SplitTokens(const std::wstring& text)
{
    std::vector<std::wstring> tokens(1);
    bool afterSeparator = false;
    for (const wchar_t c : text) {
        if (c == L':' || c == L'-') {
            if (!afterSeparator)
                tokens.emplace_back();
            afterSeparator = true;
        } else {
            tokens.back() += c;
            afterSeparator = false;
        }
    }
    return tokens;
}

} // namespace

MACaddress::MACaddress(const std::wstring& text)
{
    if (text.empty())
        return;
    std::wstring upper = text;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    if (upper.size() != kSeparatedLength && upper.size() != kBareLength)
        ParseError();

    Bytes bytes{};
    const std::vector<std::wstring> tokens = SplitTokens(upper);
    if (tokens.size() == 1 && upper.size() == kBareLength) {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = TokenToByte(upper.substr(2 * i, 2));
    } else if (tokens.size() == bytes.size()) {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = TokenToByte(tokens[i]);
    } else {
        ParseError();
    }
    m_bytes = bytes;
}

std::wstring MACaddress::Format(int32_t separator, bool upperCase) const
{
    const wchar_t* digits = upperCase ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring text;
    text.reserve(kSeparatedLength);
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        if (i > 0 && separator == Colon)
            text += L':';
        else if (i > 0 && separator == Dash)
            text += L'-';
        text += digits[m_bytes[i] >> 4];
        text += digits[m_bytes[i] & 0x0F];
    }
    return text;
}

bool MACaddress::SameVendor(const MACaddress& other) const
{
    return m_bytes[0] == other.m_bytes[0] && m_bytes[1] == other.m_bytes[1] && m_bytes[2] == other.m_bytes[2];
}
