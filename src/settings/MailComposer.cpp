#include "settings/MailComposer.h"

#include "core/Logging.h"
#include "core/OpenURL.h"
#include "core/TextConversion.h"

#include <boost/system/error_code.hpp>

#include <optional>
#include <string_view>

namespace rdhelper {

namespace {

// Characters that may stand in a URL as they are (RFC 3986 unreserved and reserved), less those
// that would end the part they stand in.
constexpr std::string_view kAddressKeeps = "-._~!$'()*+,;=:@/[]";
constexpr std::string_view kTextKeeps = "-._~!$'()*+,;=:@/?";

std::optional<std::string> Encode(const std::wstring& text, std::string_view keeps)
{
    boost::system::error_code ec;
    const std::string utf8 = WStringToUtf8WithError(text, ec);
    if (ec)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || (c < 0x80 && keeps.find(char(c)) != std::string_view::npos)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

} // namespace

std::string MailToURL(const std::wstring& recipient, const std::wstring& subject, const std::wstring& body,
                      const std::wstring& copyRecipients, const std::wstring& blindCopyRecipients)
{
    const auto to = Encode(recipient, kAddressKeeps);
    const auto encodedSubject = Encode(subject, kTextKeeps);
    const auto encodedBody = Encode(body, kTextKeeps);
    const auto cc = Encode(copyRecipients, kAddressKeeps);
    const auto bcc = Encode(blindCopyRecipients, kAddressKeeps);
    if (!to || !encodedSubject || !encodedBody || !cc || !bcc)
        return {};
    return "mailto:" + *to + "?subject=" + *encodedSubject + "&body=" + *encodedBody + "&cc=" + *cc + "&bcc=" + *bcc;
}

bool OpenMailComposer(const std::wstring& recipient, const std::wstring& subject, const std::wstring& body,
                      const std::wstring& copyRecipients, const std::wstring& blindCopyRecipients)
{
    const std::string url = MailToURL(recipient, subject, body, copyRecipients, blindCopyRecipients);
    if (url.empty()) {
        RD_LOG(LogLevel::Error, L"OpenMailComposer: a text of the message could not be converted");
        return false;
    }
    return OpenURL(url);
}

} // namespace rdhelper
