#include "ui/kit/URLQuery.h"

#include <limits>

namespace rdgui {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

} // namespace

std::string_view QueryOfURL(std::string_view url)
{
    const std::size_t fragment = url.find('#');
    if (fragment != std::string_view::npos)
        url = url.substr(0, fragment);
    const std::size_t question = url.find('?');
    return question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
}

std::optional<std::string> RemovePercentEscapes(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        plain.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return plain;
}

std::optional<std::string> StringForQueryParameter(std::string_view url, std::string_view name)
{
    std::optional<std::string> kept;
    std::string_view rest = QueryOfURL(url);
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos) {
            const std::optional<std::string> pieceName = RemovePercentEscapes(piece.substr(0, equals));
            if (pieceName && EqualIgnoringAsciiCase(*pieceName, name))
                if (std::optional<std::string> value = RemovePercentEscapes(piece.substr(equals + 1)))
                    kept = std::move(value);
        }
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return kept;
}

int64_t IntegerValueOfText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Counted toward the sign's side so that the lowest value fits.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
                return std::numeric_limits<int64_t>::min();
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
                return std::numeric_limits<int64_t>::max();
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<int64_t> NumberForQueryParameter(std::string_view url, std::string_view name)
{
    const std::optional<std::string> text = StringForQueryParameter(url, name);
    if (!text)
        return std::nullopt;
    return IntegerValueOfText(*text);
}

} // namespace rdgui
