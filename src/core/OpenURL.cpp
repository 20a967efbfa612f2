#include "core/OpenURL.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/DesktopOpener.h"

#include <array>
#include <mutex>

namespace rdhelper {

namespace {

constexpr size_t kLoggedSchemeLength = 32;

std::mutex g_openerMutex;
std::string g_testOpener;
std::function<void(int)> g_testOnExit;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme in lower case (RFC 3986: letter, then letters, digits, "+", "-", "."), or empty when
// the text does not begin with one followed by ":".
std::string SchemeOf(std::string_view url)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(url[0]))
        return {};
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return {};
        scheme += AsciiLower(c);
    }
    return scheme;
}

bool HasControlCharacter(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool IsAllowedScheme(const std::string& scheme)
{
    static constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", kOwnURLScheme};
    for (std::string_view s : allowed)
        if (scheme == s)
            return true;
    return false;
}

bool HasHost(std::string_view rest)
{
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest.find_first_of("/?#", 2) != 2;
}

bool StartOpener(const std::string& url)
{
    std::string program;
    std::function<void(int)> onExit;
    {
        std::lock_guard<std::mutex> lock(g_openerMutex);
        program = g_testOpener.empty() ? rdplatform::SystemUrlOpener() : g_testOpener;
        onExit = g_testOnExit;
    }
    return !program.empty() && rdplatform::StartUrlOpener(program, url, std::move(onExit));
}

} // namespace

bool IsOpenableURL(std::string_view url)
{
    const std::string scheme = SchemeOf(url);
    if (!IsAllowedScheme(scheme) || HasControlCharacter(url))
        return false;
    const std::string_view rest = url.substr(scheme.size() + 1);
    if (scheme == "http" || scheme == "https")
        return HasHost(rest);
    return !rest.empty();
}

bool OpenURL(const std::string& url)
{
    if (!IsOpenableURL(url)) {
        const std::string scheme = SchemeOf(url);
        if (scheme.empty() || IsAllowedScheme(scheme))
            RD_LOG(LogLevel::Error, L"OpenURL: refused a text that is not a URL to open");
        else
            RD_LOG(LogLevel::Error, L"OpenURL: refused the URL scheme \"" + Utf8ToWString(scheme.substr(0, kLoggedSchemeLength)) + L"\"");
        return false;
    }
    return StartOpener(url);
}

bool OpenURLText(const std::wstring& url)
{
    return OpenURL(WStringToUtf8(url));
}

bool StartDesktopOpener(const std::string& argument)
{
    return StartOpener(argument);
}

void SetURLOpenerForTesting(const std::string& program, std::function<void(int status)> onExit)
{
    std::lock_guard<std::mutex> lock(g_openerMutex);
    g_testOpener = program;
    g_testOnExit = std::move(onExit);
}

} // namespace rdhelper
