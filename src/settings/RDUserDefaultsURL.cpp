#include "settings/RDUserDefaultsURL.h"

#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "platform/Paths.h"

#include <filesystem>
#include <system_error>

namespace rdhelper {
namespace {

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsAsciiDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The scheme of the URL in lower case; empty when the text has none.
std::wstring SchemeOf(const std::wstring& text)
{
    if (text.empty() || !IsAsciiLetter(text[0]))
        return {};
    std::wstring scheme;
    for (wchar_t c : text) {
        if (c == L':')
            return scheme;
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != L'+' && c != L'-' && c != L'.')
            return {};
        scheme.push_back(c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c);
    }
    return {};
}

// Escapes of exactly two hex digits become bytes; the bytes are read as UTF-8.
std::wstring PercentDecode(const std::wstring& text)
{
    const std::string utf8 = WStringToUtf8(text);
    std::string bytes;
    const auto digit = [&utf8](size_t at) { return HexDigitValue(static_cast<unsigned char>(utf8[at])); };
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size() && digit(i + 1) >= 0 && digit(i + 2) >= 0) {
            bytes.push_back(static_cast<char>(digit(i + 1) * 16 + digit(i + 2)));
            i += 2;
        } else {
            bytes.push_back(utf8[i]);
        }
    }
    return Utf8ToWString(bytes);
}

// Every byte but the unreserved characters and '/' escaped.
std::wstring PercentEncodePath(const std::wstring& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring encoded;
    for (unsigned char b : WStringToUtf8(path)) {
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~' || b == '/';
        if (plain) {
            encoded.push_back(wchar_t(b));
        } else {
            encoded.push_back(L'%');
            encoded.push_back(wchar_t(kHex[b >> 4]));
            encoded.push_back(wchar_t(kHex[b & 0xF]));
        }
    }
    return encoded;
}

// The home folder without its trailing separator.
std::wstring HomePath()
{
    std::wstring home = Utf8ToWString(rdplatform::Paths::HomeFolder().string());
    while (home.size() > 1 && home.back() == L'/')
        home.pop_back();
    return home;
}

// The path of a "file:" URL: after an authority ("//host") when there is one, without query
// and fragment, decoded; no trailing '/' but for the root.
std::wstring FileURLPath(const std::wstring& url)
{
    std::wstring rest = url.substr(url.find(L':') + 1);
    if (rest.compare(0, 2, L"//") == 0) {
        const size_t slash = rest.find(L'/', 2);
        rest = slash == std::wstring::npos ? L"/" : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of(L"?#"));
    std::wstring path = PercentDecode(rest);
    if (path.empty())
        path = L"/";
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    return path;
}

std::wstring AbbreviatedWithTilde(const std::wstring& path)
{
    const std::wstring home = HomePath();
    if (home.empty() || home == L"/")
        return path;
    if (path == home)
        return L"~";
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == L'/')
        return L"~" + path.substr(home.size());
    return path;
}

std::wstring ExpandedTilde(const std::wstring& path)
{
    if (path == L"~")
        return HomePath();
    if (path.compare(0, 2, L"~/") == 0)
        return HomePath() + path.substr(1);
    return path;
}

} // namespace

bool HasURLScheme(const std::wstring& text)
{
    return !SchemeOf(text).empty();
}

std::wstring StoredTextOfURL(const std::wstring& url)
{
    if (SchemeOf(url) != L"file")
        return url;
    return AbbreviatedWithTilde(FileURLPath(url));
}

std::optional<std::wstring> URLOfStoredText(const std::wstring& text)
{
    if (text.empty())
        return std::nullopt;
    if (HasURLScheme(text))
        return text;
    std::filesystem::path path(WStringToUtf8(ExpandedTilde(text)));
    if (path.is_relative()) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (!ec)
            path = absolute;
    }
    return L"file://" + PercentEncodePath(Utf8ToWString(path.lexically_normal().string()));
}

} // namespace rdhelper
