/*
 * Finds a named parameter in a URL's query and, if asked, reads it as an integer. QueryOfURL cuts
 * out the query, StringForQueryParameter walks its pieces and decodes them, and
 * NumberForQueryParameter passes the result to IntegerValueOfText. Splitting comes before
 * decoding, so an escaped "&" or "=" stays part of its value.
 */
#include "ui/kit/URLQuery.h"

#include "core/PercentEncoding.h"

#include <limits>

namespace rdgui {

namespace {

// Only A to Z change, whatever the locale; the bytes of other UTF-8 characters must match exactly.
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
    // The fragment goes first, so the "?" in "page#a?b=1" starts no query. The result is a view
    // into the caller's text and must not outlive it.
    const std::size_t fragment = url.find('#');
    if (fragment != std::string_view::npos)
        url = url.substr(0, fragment);
    const std::size_t question = url.find('?');
    return question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
}

std::optional<std::string> RemovePercentEscapes(std::string_view text) { return rdhelper::PercentDecodedStrict(text); }

std::optional<std::string> StringForQueryParameter(std::string_view url, std::string_view name)
{
    std::optional<std::string> kept;
    std::string_view rest = QueryOfURL(url);
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const std::size_t equals = piece.find('=');
        // A second "=" rules the piece out, so "k=ab==" is skipped while "k=ab%3D%3D" gives
        // "ab==".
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
            // The limit is tested before multiplying, as signed overflow is undefined. At
            // -922337203685477580 a digit 8 still fits and gives the lowest value exactly; a 9
            // returns the bound.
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
    // "n=" and "n=abc" both give 0; only a parameter without a usable piece gives nothing.
    return IntegerValueOfText(*text);
}

} // namespace rdgui
