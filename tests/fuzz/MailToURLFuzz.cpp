// The mailto link of an invitation: whatever its five texts hold, the link must parse back into the
// same five parts, none leaking into another (a recipient cannot add a field, a text cannot end its
// part), and carry no character that a URL does not allow unescaped.
#include "core/TextConversion.h"
#include "settings/MailComposer.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Lower-case digits give -1, which makes Decoded abort, so the link has to write its escapes in
// upper case: 'C' is 12, 'c' is refused.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes percent escapes only, so a '+' stays a '+'. The result is raw bytes: "%C3%A9" becomes the
// two bytes C3 A9, which the caller compares as UTF-8.
std::string Decoded(std::string_view part)
{
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out += part[i];
            continue;
        }
        // Both digits must lie inside this part: "%4" has size 2 and aborts, "%41" has size 3 and
        // decodes to 'A'.
        if (i + 2 >= part.size())
            std::abort();
        const int high = HexValue(part[i + 1]);
        const int low = HexValue(part[i + 2]);
        if (high < 0 || low < 0)
            std::abort();
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::array<std::wstring, 5> parts;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    for (size_t n = 0; n < parts.size() && begin <= input.size(); ++n) {
        // The first four texts end at a NUL byte. The fifth takes all that is left, further NULs
        // included, and texts the input doesn't reach stay empty.
        const size_t end = n + 1 < parts.size() ? input.find('\0', begin) : std::string_view::npos;
        const std::string_view piece = input.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        parts[n] = rdhelper::Utf8ToWString(std::string(piece));
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
    const std::string url = rdhelper::MailToURL(parts[0], parts[1], parts[2], parts[3], parts[4]);
    if (url.empty())
        return 0;
    // Read as unsigned so that bytes from 0x80 up land above 0x7f instead of turning negative
    // where char is signed.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}' || c == '#')
            std::abort();
    constexpr std::string_view kScheme = "mailto:";
    if (url.compare(0, kScheme.size(), kScheme) != 0)
        std::abort();
    const std::string_view rest = std::string_view(url).substr(kScheme.size());
    const size_t query = rest.find('?');
    if (query == std::string_view::npos)
        std::abort();
    // Slot 0 is the recipient; kNames fills slots 1 to 4 and must keep the order of the arguments
    // to MailToURL.
    std::array<std::string_view, 5> found{rest.substr(0, query)};
    constexpr std::array<std::string_view, 4> kNames = {"subject=", "body=", "cc=", "bcc="};
    std::string_view fields = rest.substr(query + 1);
    for (size_t n = 0; n < kNames.size(); ++n) {
        const size_t amp = fields.find('&');
        const std::string_view field = fields.substr(0, amp);
        if (field.compare(0, kNames[n].size(), kNames[n]) != 0)
            std::abort();
        found[n + 1] = field.substr(kNames[n].size());
        // An '&' must follow each of the first three fields and none may follow the last. A raw
        // '&' in the bcc text trips this check, while one in an earlier text makes the next name
        // comparison fail.
        if ((amp == std::string_view::npos) != (n + 1 == kNames.size()))
            std::abort();
        if (amp != std::string_view::npos)
            fields = fields.substr(amp + 1);
    }
    // Compared with the converted texts rather than the input bytes, because input that is not
    // valid UTF-8 need not survive the conversion to wide characters.
    for (size_t n = 0; n < parts.size(); ++n)
        if (Decoded(found[n]) != rdhelper::WStringToUtf8(parts[n]))
            std::abort();
    return 0;
}
