#include "ui/kit/OpenAsURL.h"

#include "core/Logging.h"
#include "core/OpenURL.h"
#include "core/TextConversion.h"

#include <boost/algorithm/string/predicate.hpp>

namespace rdgui {

bool openAsURL(const std::wstring& text)
{
    const std::string url = rdhelper::WStringToUtf8(text);
    const bool webOrMail = boost::istarts_with(url, "http:") || boost::istarts_with(url, "https:") ||
                           boost::istarts_with(url, "mailto:");
    if (!webOrMail || !rdhelper::IsOpenableURL(url)) {
        // The text may come from outside: it is not logged.
        RD_LOG(rdhelper::LogLevel::Warning, L"openAsURL: refused a text that is not a web or mail link");
        return false;
    }
    return rdhelper::OpenURLText(text);
}

} // namespace rdgui
