/*
 * Shows a web page in a popover for commenting on a session and tells the session's mediator when
 * the popover opens and closes. The constructor builds the page's address and installs the
 * callbacks; a navigation to the close address, or the window's closing, leads to close(). The
 * mediator is held weakly, so this controller never keeps the session view's side alive.
 */
#include "ui/qt/remote/SessionCommentViewController.h"

#include "core/Logging.h"
#include "core/PercentEncoding.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/account/ConsoleUrlPrefix.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/remote/ClientViewMediator.h"

#include <QWidget>

#include <boost/format.hpp>

namespace rdgui {

SessionCommentViewController::SessionCommentViewController(const QString& clientGuid,
                                                           std::weak_ptr<ClientViewMediator> mediator)
    : m_clientGuid(clientGuid),
      m_mediator(std::move(mediator))
{
    setTargetURL(consoleUrlWithClientGUID(clientGuid));
    // The page closes the popover by navigating to the close address; only that exact address.
    willLoadCallback = [this](const QUrl& url) {
        if (url.toString(QUrl::FullyEncoded) == QLatin1String(kCloseAddress))
            close();
    };
    didLoadCallback = [this] { setSelectedTabIdentifier(kTabBrowser); };
    windowDidCloseCallback = [this] { close(); };
}

SessionCommentViewController::~SessionCommentViewController()
{
    setPopover(nullptr);
    m_mediator.reset();
}

QUrl SessionCommentViewController::consoleUrlWithClientGUID(const QString& clientGuid)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const std::wstring language = rdshared::GetUILanguage();
    // Without settings the version is empty and the address is still made.
    const std::wstring version = settings ? settings->GetString(rdhelper::Settings::kVersion) : std::wstring();
    const std::wstring platform = rdhelper::IntToWString(rdhelper::GetLocaleCode());
    const std::wstring prefix = GetConsoleURL();
    // No console address means no page: the result is an empty, invalid URL, and nothing is logged
    // here.
    if (prefix.empty())
        return {};
    std::wstring address;
    try {
        // Prefix and localized text together are the format string, so a literal percent sign in
        // either must be doubled. The format throws when the placeholders do not match the four
        // values. The values are encoded first, so that characters such as & or # in them cannot
        // split the address.
        address = boost::str(boost::wformat(prefix + GetLocalizedWString(L"IDS_CONSOLE_COMMENT_DURING_URL_2_P4")) %
                             rdhelper::PercentEncodeWide(wstringFrom(clientGuid)) %
                             rdhelper::PercentEncodeWide(language) % rdhelper::PercentEncodeWide(version) %
                             rdhelper::PercentEncodeWide(platform));
    } catch (const boost::io::format_error& error) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"RDCommentPopup::OnCreate: Bad format in url string %1%") % error.what());
        return {};
    }
    // Added after formatting, so it is not read for placeholders. It starts with &, so the
    // localized text must already have opened the query.
    address += L"&viewtype=Windows";
    // Strict mode gives an invalid URL for a malformed address instead of quietly repairing it.
    return QUrl(stringWithWString(address), QUrl::StrictMode);
}

void SessionCommentViewController::close()
{
    // Without a popover this does nothing, so both callbacks may call it in any order.
    if (QWidget* const shown = popover())
        shown->close();
}

void SessionCommentViewController::awakeFromNib()
{
    HostedWebViewController::awakeFromNib();
    if (QWidget* const page = webView() ? webView()->widget() : nullptr)
        page->setGeometry(0, 0, kViewWidth, kViewHeight);
}

void SessionCommentViewController::webViewDidFinishLoad(const QUrl& mainFrameURL)
{
    if (webView())
        webView()->disableScrollElasticity();
    HostedWebViewController::webViewDidFinishLoad(mainFrameURL);
}

void SessionCommentViewController::popoverDidShow() { setMediatorPopoverShown(true); }

void SessionCommentViewController::popoverDidClose()
{
    setMediatorPopoverShown(false);
    setPopover(nullptr);
}

void SessionCommentViewController::setMediatorPopoverShown(bool shown)
{
    // Once the mediator is gone the report is simply dropped.
    if (const auto mediator = m_mediator.lock())
        mediator->SetPopoverShown(shown);
}

} // namespace rdgui
